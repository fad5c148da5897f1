#pragma once

#include "core/configuration/TomlValue.h"

#include <QString>

namespace qb {

// The "general" section: every option of the settings dialog and a few hidden ones.
struct GeneralSettings {
    QString language = QStringLiteral("pl");
    QString theme = QStringLiteral("system");
    QString externalEditor;
    QString fontFamily;
    double fontSize = 12.0;
    bool showHiddenFiles = true;
    bool showFtpConversationLog = true;
    double ftpConnectTimeoutSeconds = 10.0;
    double rowSpacing = 4.0;
    bool previewImageWrap = false;
    bool previewBrowseAllMedia = false;
    double networkMountTimeoutSeconds = 10.0;
    bool retryFtpTransferOnTimeout = true;
    int ftpTransferTimeoutRetries = 3;
    double ftpTransferTimeoutSeconds = 3.0;
    bool verifyFtpTransferIntegrity = false;
    bool fastRemoteTransfers = false;
    QString remoteCopyDates = QStringLiteral("preserve");
    bool cleanupMacosMetadataAfterTransfer = false;
    QString transferConflictDefaultAction = QStringLiteral("skip_duplicates");
    bool rememberDirectorySelectionOnParent = true;
    bool refreshLocalOnDirectoryEnter = true;
    bool refreshRemoteOnDirectoryEnter = true;
    int directoryHistoryLimit = 20;
    bool burnVerifyData = true;
    bool burnBdSpareAreas = false;
    QString ffmpegPath;
    bool confirmDragAndDrop = true;
    bool checkUpdatesOnStartup = true;
    QString sizeDisplayUnit = QStringLiteral("bytes");
    QString summarySizeUnit = QStringLiteral("mb");
    bool summaryRecursiveLocal = false;
    bool summaryRecursiveNetwork = false;
    bool summaryRecursiveRemote = false;
    QString sizeUnitBase = QStringLiteral("binary");

    // A missing table gives all defaults; wrong kinds give defaults; numbers are clamped.
    static GeneralSettings fromTable(const TomlTablePtr& table);
    void writeTo(const TomlTablePtr& table) const;

    // Below 8 or above 32 (or not finite) becomes 0: no explicit size.
    static double normalizeFontSize(double size);
    // "current" and "ask" (trimmed, any case) stay; everything else is "preserve".
    static QString normalizeRemoteCopyDates(const QString& text);

    bool operator==(const GeneralSettings&) const = default;
};

} // namespace qb
