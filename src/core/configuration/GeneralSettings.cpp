/*
 * Maps the general settings between a TOML table and a plain struct. fromTable starts from a
 * default-built object and replaces field by field, so a missing or partial table still gives a
 * complete result. writeTo goes the other way, into a table the caller supplies. The two spell out
 * their keys separately, so a new option needs a line in both to survive a save and reload. Some
 * limits are applied again on writing, because the fields are public and can be changed without
 * passing through fromTable.
 */
#include "core/configuration/GeneralSettings.h"

#include "core/configuration/SectionReads.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

namespace qb {

using namespace sectionreads;

double GeneralSettings::normalizeFontSize(double size) {
    // Both bounds are accepted: 8 and 32 stay, 7.9 and 32.5 become 0. NaN needs the isfinite test,
    // as both comparisons are false for it.
    if (!std::isfinite(size) || size < 8 || size > 32)
        return 0;
    return size;
}

QString GeneralSettings::normalizeRemoteCopyDates(const QString& text) {
    const QString value = text.trimmed().toLower();
    // Returns the trimmed lower-case form, so " ASK " comes back as "ask", while empty or unknown
    // text falls through to "preserve".
    if (value == QLatin1String("current") || value == QLatin1String("ask"))
        return value;
    return QStringLiteral("preserve");
}

GeneralSettings GeneralSettings::fromTable(const TomlTablePtr& table) {
    GeneralSettings s;
    if (!table)
        return s;
    // Here and below, the field's present value is passed as the fallback, so the defaults are
    // kept in one place, the struct's initialisers.
    s.language = Loc::normalizeLanguage(textOr(table, "language", s.language));
    // Theme, like the conflict action and the two size units, is not checked against a list of
    // known values here, so code using these fields must cope with other text.
    s.theme = textOr(table, "theme", s.theme);
    s.externalEditor = textOr(table, "external_editor", s.externalEditor);
    s.fontFamily = textOr(table, "font_family", s.fontFamily);
    const double fontSize = TomlValues::doubleOf(table->value("font_size"), s.fontSize);
    // A non-finite number falls back to the default of 12, but a finite one out of range becomes
    // 0: a stored 40 gives 0, not 12. A stored 0 stays 0.
    s.fontSize = normalizeFontSize(std::isfinite(fontSize) ? fontSize : s.fontSize);
    s.showHiddenFiles = boolOr(table, "show_hidden_files", s.showHiddenFiles);
    s.showFtpConversationLog = boolOr(table, "show_ftp_conversation_log", s.showFtpConversationLog);
    // The time limits have different bounds: 0.1 to 600 for connecting, 1 to 120 for network
    // mounts and 0.5 to 600 for transfers. Their lower ends are above zero, whereas row spacing
    // may be 0.
    s.ftpConnectTimeoutSeconds =
        clampedFloat(table, "ftp_connect_timeout_seconds", s.ftpConnectTimeoutSeconds, 0.1, 600);
    s.rowSpacing = clampedFloat(table, "row_spacing", s.rowSpacing, 0, 20);
    s.previewImageWrap = boolOr(table, "preview_image_wrap", s.previewImageWrap);
    s.previewBrowseAllMedia = boolOr(table, "preview_browse_all_media", s.previewBrowseAllMedia);
    s.networkMountTimeoutSeconds =
        clampedFloat(table, "network_mount_timeout_seconds", s.networkMountTimeoutSeconds, 1, 120);
    s.retryFtpTransferOnTimeout = boolOr(table, "retry_ftp_transfer_on_timeout", s.retryFtpTransferOnTimeout);
    // A negative count becomes 0, meaning no retries; there is no upper limit.
    s.ftpTransferTimeoutRetries =
        std::max(0, intOr(table, "ftp_transfer_timeout_retries", s.ftpTransferTimeoutRetries));
    s.ftpTransferTimeoutSeconds =
        clampedFloat(table, "ftp_transfer_timeout_seconds", s.ftpTransferTimeoutSeconds, 0.5, 600);
    s.verifyFtpTransferIntegrity =
        boolOr(table, "verify_ftp_transfer_integrity", s.verifyFtpTransferIntegrity);
    // The older key counts only when the newer one is absent.
    s.fastRemoteTransfers = table->contains("fast_remote_transfers")
                                ? boolOr(table, "fast_remote_transfers", s.fastRemoteTransfers)
                                : boolOr(table, "skip_transfer_preparation", s.fastRemoteTransfers);
    // Passes no default of its own: a null string normalises to "preserve", which matches the
    // field's initialiser.
    s.remoteCopyDates = normalizeRemoteCopyDates(textOr(table, "remote_copy_dates", QString()));
    s.cleanupMacosMetadataAfterTransfer =
        boolOr(table, "cleanup_macos_metadata_after_transfer", s.cleanupMacosMetadataAfterTransfer);
    s.transferConflictDefaultAction =
        textOr(table, "transfer_conflict_default_action", s.transferConflictDefaultAction);
    s.rememberDirectorySelectionOnParent =
        boolOr(table, "remember_directory_selection_on_parent", s.rememberDirectorySelectionOnParent);
    s.refreshLocalOnDirectoryEnter =
        boolOr(table, "refresh_local_on_directory_enter", s.refreshLocalOnDirectoryEnter);
    s.refreshRemoteOnDirectoryEnter =
        boolOr(table, "refresh_remote_on_directory_enter", s.refreshRemoteOnDirectoryEnter);
    // A stored 3 becomes 5 and 250 becomes 100. writeTo applies the same range, so the two must be
    // changed together.
    s.directoryHistoryLimit =
        std::clamp(intOr(table, "directory_history_limit", s.directoryHistoryLimit), 5, 100);
    s.burnVerifyData = boolOr(table, "burn_verify_data", s.burnVerifyData);
    s.burnBdSpareAreas = boolOr(table, "burn_bd_spare_areas", s.burnBdSpareAreas);
    s.ffmpegPath = textOr(table, "ffmpeg_path", s.ffmpegPath);
    s.confirmDragAndDrop = boolOr(table, "confirm_drag_and_drop", s.confirmDragAndDrop);
    s.checkUpdatesOnStartup = boolOr(table, "check_updates_on_startup", s.checkUpdatesOnStartup);
    s.sizeDisplayUnit = textOr(table, "size_display_unit", s.sizeDisplayUnit);
    s.summarySizeUnit = textOr(table, "summary_size_unit", s.summarySizeUnit);
    s.summaryRecursiveLocal = boolOr(table, "summary_recursive_local", s.summaryRecursiveLocal);
    s.summaryRecursiveNetwork = boolOr(table, "summary_recursive_network", s.summaryRecursiveNetwork);
    s.summaryRecursiveRemote = boolOr(table, "summary_recursive_remote", s.summaryRecursiveRemote);
    s.sizeUnitBase = ByteUnits::normalize(textOr(table, "size_unit_base", s.sizeUnitBase));
    return s;
}

// Sets keys in the given table instead of building a new one, so other keys already there are left
// alone. The table must exist, as it is used without the null check that fromTable has.
void GeneralSettings::writeTo(const TomlTablePtr& table) const {
    table->set("language", language);
    table->set("theme", theme);
    table->set("external_editor", externalEditor);
    table->set("font_family", fontFamily);
    table->set("show_hidden_files", showHiddenFiles);
    table->set("show_ftp_conversation_log", showFtpConversationLog);
    table->set("ftp_connect_timeout_seconds", ftpConnectTimeoutSeconds);
    table->set("retry_ftp_transfer_on_timeout", retryFtpTransferOnTimeout);
    table->set("ftp_transfer_timeout_retries", ftpTransferTimeoutRetries);
    table->set("ftp_transfer_timeout_seconds", ftpTransferTimeoutSeconds);
    table->set("verify_ftp_transfer_integrity", verifyFtpTransferIntegrity);
    table->set("fast_remote_transfers", fastRemoteTransfers);
    table->set("cleanup_macos_metadata_after_transfer", cleanupMacosMetadataAfterTransfer);
    table->set("transfer_conflict_default_action", transferConflictDefaultAction);
    table->set("remember_directory_selection_on_parent", rememberDirectorySelectionOnParent);
    table->set("refresh_local_on_directory_enter", refreshLocalOnDirectoryEnter);
    table->set("refresh_remote_on_directory_enter", refreshRemoteOnDirectoryEnter);
    table->set("size_display_unit", sizeDisplayUnit);
    // The older key gets the same value as fast_remote_transfers, so the two agree for a reader
    // that knows only this one. fromTable itself then uses the newer key.
    table->set("skip_transfer_preparation", fastRemoteTransfers);
    // Written as it stands; the range of 8 to 32 is applied when the table is read again, and so
    // are the limits for the timeouts and row spacing.
    table->set("font_size", fontSize);
    table->set("network_mount_timeout_seconds", networkMountTimeoutSeconds);
    table->set("row_spacing", rowSpacing);
    table->set("preview_image_wrap", previewImageWrap);
    table->set("preview_browse_all_media", previewBrowseAllMedia);
    table->set("size_unit_base", ByteUnits::normalize(sizeUnitBase));
    // Clamped again because the field may have been set directly: a limit of 0 is stored as 5.
    table->set("directory_history_limit", std::clamp(directoryHistoryLimit, 5, 100));
    table->set("burn_verify_data", burnVerifyData);
    table->set("summary_size_unit", summarySizeUnit);
    table->set("summary_recursive_local", summaryRecursiveLocal);
    table->set("summary_recursive_network", summaryRecursiveNetwork);
    table->set("summary_recursive_remote", summaryRecursiveRemote);
    table->set("burn_bd_spare_areas", burnBdSpareAreas);
    // A default-built QString is null, which Qt tells apart from empty; the key is given a
    // non-null empty string instead.
    table->set("ffmpeg_path", ffmpegPath.isNull() ? QString(QLatin1String("")) : ffmpegPath);
    table->set("confirm_drag_and_drop", confirmDragAndDrop);
    table->set("check_updates_on_startup", checkUpdatesOnStartup);
    // Unknown text in the field is stored as "preserve", so the table receives one of the three
    // accepted words.
    table->set("remote_copy_dates", normalizeRemoteCopyDates(remoteCopyDates));
}

} // namespace qb
