/*
 * Reads xorriso's text answers into the disc model and follows the lines of a running burn. The
 * parse functions keep no state: they split the output into trimmed lines, take values from "key :
 * value" lines through valueOf, and turn block counts into bytes through sectorsOf and a factor of
 * 2048. XorrisoBurnOutput instead remembers a stage and a percentage between calls of feed, so its
 * lines must go through one object in the order they arrive. Stages only move forward, and a line
 * that fits no pattern still reports the current stage and percentage.
 */
#include "core/burning/XorrisoOutput.h"

#include "core/burning/DiscBurners.h"
#include "core/burning/DrutilOutput.h"

#include <QStringList>

#include <algorithm>

namespace qb {

namespace {

// The quoted fields of a line, in order: 'a' 'b' ... (xorriso quotes names this way).
QStringList quotedFields(const QString& line) {
    // An opening quote without a closing one ends the search, and the fields already closed are
    // kept: 'a' 'b gives only a. An empty pair of quotes still counts as a field, so later fields
    // keep their positions.
    QStringList fields;
    qsizetype i = 0;
    while (true) {
        const qsizetype open = line.indexOf(QLatin1Char('\''), i);
        if (open < 0)
            break;
        const qsizetype close = line.indexOf(QLatin1Char('\''), open + 1);
        if (close < 0)
            break;
        fields << line.mid(open + 1, close - open - 1);
        i = close + 1;
    }
    return fields;
}

// The first line that fits wins. Testing the text up to the colon keeps a longer key from matching
// a shorter one: "Media status" does not answer for "Media". Only the first colon after the key is
// cut at, so the value may hold more of them.
std::optional<QString> valueOf(const QString& output, const QString& key) {
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'), key.size());
        if (colon < 0)
            continue;
        // Only blanks may stand between the key and its colon.
        if (!line.mid(key.size(), colon - key.size()).trimmed().isEmpty())
            continue;
        return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// "123s" or "123" in 2048-byte blocks.
std::optional<qint64> sectorsOf(QString text) {
    text = text.trimmed();
    // Cutting at the first blank lets counts with a word behind them through: "359 sectors" gives
    // 359, as does "359s". Text that is not a number, or is below zero, gives none, which callers
    // can tell from a real 0.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        text.truncate(blank);
    if (text.endsWith(QLatin1Char('s')))
        text.chop(1);
    bool ok = false;
    const qint64 sectors = text.toLongLong(&ok);
    if (!ok || sectors < 0)
        return std::nullopt;
    return sectors;
}

} // namespace

QList<DiscDrive> XorrisoOutput::parseDrives(const QString& output) {
    QList<DiscDrive> drives;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype dev = line.indexOf(QLatin1String("-dev '"));
        // A match at position 0 is refused as well, since no drive number would stand before it.
        if (dev <= 0)
            continue;
        bool numbered = false;
        // Only whether the text before "-dev" is a number matters; the number itself is dropped.
        // This passes over other lines that happen to mention "-dev '".
        line.left(dev).trimmed().toInt(&numbered);
        if (!numbered)
            continue;
        // Starting at "-dev" makes the device path the first field, followed by vendor and
        // product. The last two may be missing, but without a path there is no drive to list.
        const QStringList fields = quotedFields(line.mid(dev));
        if (fields.isEmpty() || fields.first().isEmpty())
            continue;
        const QString vendor = fields.size() > 1 ? fields.at(1).trimmed() : QString();
        const QString product = fields.size() > 2 ? fields.at(2).trimmed() : QString();
        // The outer trim removes the joining blank when vendor or product is empty.
        drives << DiscDrive{fields.first(), (vendor + QLatin1Char(' ') + product).trimmed()};
    }
    return drives;
}

QString XorrisoOutput::profileName(const QString& mediaCurrent) {
    QString name = mediaCurrent.trimmed();
    // Whatever follows a comma goes first, so that a mode word before it stands at the end, where
    // the loop looks for it.
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma >= 0)
        name.truncate(comma);
    static const char* const modes[] = {"sequential recording",
                                        "restricted overwrite",
                                        "random recording",
                                        "layer jump recording",
                                        "formatted",
                                        "unformatted"};
    for (const char* mode : modes) {
        if (name.endsWith(QLatin1String(mode), Qt::CaseInsensitive)) {
            name.chop(qsizetype(qstrlen(mode)));
            // At most one mode is taken off; the final trim then removes the blank that stood
            // before it.
            break;
        }
    }
    return name.trimmed();
}

DiscMedia XorrisoOutput::parseMedia(const QString& output) {
    // Without a status line the rest of the output is searched for a reason. Busy is tested before
    // absence, so output that mentions both counts as busy. Empty output means no medium, any
    // other text an unknown state.
    const std::optional<QString> status = valueOf(output, QStringLiteral("Media status"));
    if (!status) {
        if (output.contains(QLatin1String("busy"), Qt::CaseInsensitive))
            return DiscMedia::busyMedia();
        if (output.contains(QLatin1String("is not present"), Qt::CaseInsensitive) ||
            output.contains(QLatin1String("No media"), Qt::CaseInsensitive))
            return DiscMedia::noMedia();
        return output.trimmed().isEmpty() ? DiscMedia::noMedia() : DiscMedia{DiscMediaState::Unknown};
    }
    DiscMedia media;
    if (status->contains(QLatin1String("is not present")))
        return DiscMedia::noMedia();
    if (status->contains(QLatin1String("is blank")))
        media.state = DiscMediaState::Blank;
    else if (status->contains(QLatin1String("is closed")))
        media.state = DiscMediaState::Closed;
    else if (status->contains(QLatin1String("is appendable")))
        media.state = DiscMediaState::Appendable;
    else
        media.state = DiscMediaState::Unknown;
    const QString current = valueOf(output, QStringLiteral("Media current")).value_or(QString());
    media.typeName = profileName(current);
    // "RE" is matched by case because the whole text is searched, mode words included: "BD-R
    // sequential recording" holds "re" in "recording" and would otherwise count as erasable.
    media.isErasable = current.contains(QLatin1String("RW"), Qt::CaseInsensitive) ||
                       current.contains(QLatin1String("RE"), Qt::CaseSensitive) ||
                       current.contains(QLatin1String("RAM"), Qt::CaseInsensitive);
    if (const std::optional<QString> space = valueOf(output, QStringLiteral("Media space")))
        media.freeBytes = sectorsOf(*space).value_or(0) * 2048;
    if (const std::optional<QString> blocks = valueOf(output, QStringLiteral("Media blocks"))) {
        // "R readable , W writable , O overall"
        for (const QString& part : blocks->split(QLatin1Char(','))) {
            const QString item = part.trimmed();
            // The count leads the item and sectorsOf drops the word behind it: "1000 overall"
            // gives 1000 blocks, so 2048000 bytes.
            if (item.endsWith(QLatin1String("overall")))
                media.totalBytes = sectorsOf(item).value_or(0) * 2048;
        }
    }
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("Write speed")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // "Write speed  :  5540k ,  4.0xD"; the "L" and "H" lines repeat the limits.
        if (!line.left(colon).trimmed().endsWith(QLatin1String("speed")))
            continue;
        // From "5540k ,  4.0xD" this keeps "5540k", and without its "k" the number 5540. A rate
        // that is not a positive whole number is skipped.
        QString rate = line.mid(colon + 1).section(QLatin1Char(','), 0, 0).trimmed();
        if (rate.endsWith(QLatin1Char('k')))
            rate.chop(1);
        bool ok = false;
        const qint64 kilobytes = rate.toLongLong(&ok);
        if (!ok || kilobytes <= 0)
            continue;
        // Needs media.typeName, so the profile must be read before the speeds.
        const DiscSpeed speed = DiscSpeed::fromKilobytesPerSecond(kilobytes, media.typeName);
        if (!media.writeSpeeds.contains(speed))
            media.writeSpeeds << speed;
    }
    // Speeds end up slowest first, whatever order xorriso listed them in.
    std::stable_sort(
        media.writeSpeeds.begin(), media.writeSpeeds.end(),
        [](const DiscSpeed& a, const DiscSpeed& b) { return a.kilobytesPerSecond < b.kilobytesPerSecond; });
    return media;
}

std::optional<qint64> XorrisoOutput::parseImageBytes(const QString& output) {
    const std::optional<QString> size = valueOf(output, QStringLiteral("Image size"));
    if (!size)
        return std::nullopt;
    // A size that cannot be read gives none, like a missing line, while a size of 0 blocks gives 0
    // bytes.
    const std::optional<qint64> sectors = sectorsOf(*size);
    if (!sectors)
        return std::nullopt;
    return *sectors * 2048;
}

std::optional<DiscBurnProgress> XorrisoBurnOutput::feed(const QString& line) {
    const QString cleaned = DrutilBurnOutput::clean(line);
    if (cleaned.isEmpty())
        return std::nullopt;
    // xorriso writes on two streams, whose lines can arrive out of order on a loaded
    // machine: a late line of an earlier stage never takes the progress back. Says
    // whether the burn is now in that stage.
    const auto moveTo = [this](DiscBurnStage stage) {
        // Relies on the values of DiscBurnStage rising in the order of the burn.
        if (int(stage) < int(stage_))
            return false;
        if (stage_ != stage) {
            stage_ = stage;
            // The percentage belongs to one stage: a finished write at 100 must not show as a
            // finished check, so a new stage starts at -1, not known.
            percent_ = -1;
        }
        return true;
    };
    if (cleaned.contains(QLatin1String("UPDATE : Writing:"))) {
        if (moveTo(DiscBurnStage::Writing)) {
            const int percent = DiscBurners::percentOf(cleaned);
            // A line without a readable percentage leaves the last one standing.
            if (percent >= 0)
                percent_ = percent;
        }
        // Percentage lines are reported without their text. A late one still gives a report, with
        // the later stage and its own percentage.
        return DiscBurnProgress{stage_, percent_, std::nullopt, -1};
    }
    qint64 imageBytes = -1;
    const QLatin1String produced("ISO image produced:");
    if (const qsizetype at = cleaned.indexOf(produced); at >= 0) {
        // The result is ignored on purpose here: the image size holds even when the line comes
        // late. "ISO image produced: 359 sectors" gives 735232 bytes.
        moveTo(DiscBurnStage::Writing);
        if (const std::optional<qint64> sectors = sectorsOf(cleaned.mid(at + produced.size())))
            imageBytes = *sectors * 2048;
    } else if (cleaned.startsWith(QLatin1String("Writing to ")) &&
               cleaned.contains(QLatin1String("completed successfully"))) {
        // Only while still writing, or a late success line would set the check's percentage to
        // 100.
        if (moveTo(DiscBurnStage::Writing))
            percent_ = 100;
    } else if (cleaned.contains(QLatin1String("MD5"), Qt::CaseInsensitive) ||
               cleaned.contains(QLatin1String("check_md5"), Qt::CaseInsensitive)) {
        // moveTo stands first so that any MD5 line enters the verifying stage, whatever its
        // outcome. "mismatch" contains "match" and has to be excluded, or a failed check would
        // show as 100.
        if (moveTo(DiscBurnStage::Verifying) && cleaned.contains(QLatin1String("match")) &&
            !cleaned.contains(QLatin1String("mismatch")))
            percent_ = 100;
    } else if (cleaned.contains(QLatin1String("eject"), Qt::CaseInsensitive)) {
        moveTo(DiscBurnStage::Finishing);
    } else if (stage_ == DiscBurnStage::Preparing && cleaned.contains(QLatin1String("Beginning to write"))) {
        moveTo(DiscBurnStage::Writing);
    }
    return DiscBurnProgress{stage_, percent_, cleaned, imageBytes};
}

} // namespace qb
