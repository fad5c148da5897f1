#pragma once

#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscMedia.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// One element of the disc tool's XML, as far as the parsers need it.
struct DrutilXmlElement {
    QString name;
    QList<QPair<QString, QString>> attributes;
    QList<DrutilXmlElement> children;

    std::optional<QString> attribute(const QString& attributeName) const;
    const DrutilXmlElement* child(const QString& childName) const;
    // Every element of that name at any depth below this one, in document order.
    QList<const DrutilXmlElement*> descendants(const QString& elementName) const;
};

// The output of macOS's drutil read into the disc model: the drive list, the medium,
// its speeds, the size answer and a failed burn's message. The XML is read without any
// document-type processing (the DOCTYPE is cut out first), so nothing is fetched.
class DrutilOutput {
public:
    // The document from the first "<?xml" on, or none for text that is not XML or is
    // malformed. The returned element is a nameless root holding the document's element.
    static std::optional<DrutilXmlElement> load(const QString& output);
    static QList<DiscDrive> parseDrives(const QString& xml);
    static DiscMedia parseStatus(const QString& output);
    static QList<DiscSpeed> parseSpeeds(const DrutilXmlElement& mediaInfo, const QString& typeName);
    // "m:s:f" in frames of 1/75 s, 2048 bytes each; 0 for anything else.
    static qint64 msfToBytes(const std::optional<QString>& msf);
    // "Blocks needed:" and a count of 2048-byte blocks; 0 when there is none.
    static qint64 parseSizeBytes(const QString& output);
    // Whether the output holds a size at all (the measurement found "Blocks needed:").
    static bool hasSize(const QString& output);
    static QString failureMessage(const QStringList& lines, int exitCode);
};

// Follows a running burn line by line: the stage named by the latest stage word and the
// latest percentage. Not thread-safe; the burner serialises the two output streams.
class DrutilBurnOutput {
public:
    std::optional<DiscBurnProgress> feed(const QString& line);
    DiscBurnStage stage() const { return stage_; }
    int percent() const { return percent_; }

    // Backspaces remove the character before them; other control characters go.
    static QString clean(const QString& line);
    static bool isProgressBar(const QString& cleaned);
    static std::pair<bool, DiscBurnStage> stageOf(const QString& cleaned);

private:
    DiscBurnStage stage_ = DiscBurnStage::Preparing;
    int percent_ = -1;
};

} // namespace qb
