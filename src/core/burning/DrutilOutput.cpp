/*
 * Reads drutil's output into the disc model. The XML answers pass through load, which builds a
 * plain element tree that the drive and status parsers search by element name; the status parser
 * then hands its media element on to the speed parser. Sizes come from plain text, and a status
 * that is not XML is judged by the phrases in it. The burn follower at the end is the stateful
 * half: it cleans a line, tests it for a progress bar and then for a stage word, and carries stage
 * and percentage over to the next line. Lines must therefore be fed in the order they arrive.
 */
#include "core/burning/DrutilOutput.h"

#include "core/burning/DiscBurners.h"
#include "core/loc/Loc.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace qb {

namespace {

bool parseInvariantDouble(const QString& text, double& value) {
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

// nearbyint obeys the thread's current rounding mode, so the mode is set to nearest for the one
// call and put back afterwards. Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
qint64 roundHalfEven(double value) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return qint64(rounded);
}

// Tab, carriage return and line feed fall in the first range, so clean drops them too instead of
// turning them into blanks.
bool isControl(char16_t u) {
    return u <= 0x1F || u == 0x7F || (u >= 0x80 && u <= 0x9F);
}

} // namespace

// Names are compared exactly and load stores them qualified, so a prefixed attribute has to be
// asked for with its prefix. The first match wins, and an empty value stays distinct from a
// missing attribute.
std::optional<QString> DrutilXmlElement::attribute(const QString& attributeName) const {
    for (const auto& [key, value] : attributes)
        if (key == attributeName)
            return value;
    return std::nullopt;
}

// Looks at direct children only. The pointer leads into this element's own list, so it is good
// only while the tree lives unchanged.
const DrutilXmlElement* DrutilXmlElement::child(const QString& childName) const {
    for (const DrutilXmlElement& element : children)
        if (element.name == childName)
            return &element;
    return nullptr;
}

// Walks the tree with an explicit stack instead of recursion. Children are pushed last to first,
// so takeLast meets the first one first: for a (holding b) followed by c, the stack takes c and a,
// pops a, pushes b, then pops b and c, which is document order.
QList<const DrutilXmlElement*> DrutilXmlElement::descendants(const QString& elementName) const {
    QList<const DrutilXmlElement*> found;
    QList<const DrutilXmlElement*> pending;
    for (qsizetype i = children.size() - 1; i >= 0; --i)
        pending << &children.at(i);
    while (!pending.isEmpty()) {
        const DrutilXmlElement* element = pending.takeLast();
        if (element->name == elementName)
            found << element;
        for (qsizetype i = element->children.size() - 1; i >= 0; --i)
            pending << &element->children.at(i);
    }
    return found;
}

std::optional<DrutilXmlElement> DrutilOutput::load(const QString& output) {
    // Anything printed ahead of the XML declaration is cut off, because a declaration is valid
    // only at the very start of a document.
    const qsizetype start = output.indexOf(QLatin1String("<?xml"));
    if (start < 0)
        return std::nullopt;
    QString text = output.mid(start);
    const qsizetype doctype = text.indexOf(QLatin1String("<!DOCTYPE"));
    if (doctype >= 0) {
        // A DOCTYPE with an internal subset ends in "]>", a plain one at its first ">". endLength
        // makes the cut include the terminator: for "<!DOCTYPE a>" the ">" is 11 characters in, so
        // 12 are removed.
        qsizetype end = text.indexOf(QLatin1String("]>"), doctype);
        qsizetype endLength = 2;
        if (end < 0) {
            end = text.indexOf(QLatin1Char('>'), doctype);
            endLength = 1;
        }
        if (end >= 0)
            text.remove(doctype, end + endLength - doctype);
    }
    QXmlStreamReader reader(text);
    DrutilXmlElement root;
    // The path from the root to the element being read. The pointers lead into the children lists,
    // which may move their items when they grow. That does not hurt here: a sibling is appended
    // only after the previous one was closed and popped, so no open pointer leads into the growing
    // list.
    QList<DrutilXmlElement*> open{&root};
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            DrutilXmlElement element;
            element.name = reader.name().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.attributes.append(
                    {attribute.qualifiedName().toString(), attribute.value().toString()});
            open.last()->children.append(std::move(element));
            open.append(&open.last()->children.last());
        } else if (token == QXmlStreamReader::EndElement) {
            // The nameless root stays at the bottom, so last() has an element to return.
            if (open.size() > 1)
                open.removeLast();
        } else if (token == QXmlStreamReader::DTD) {
            // Whatever survived the cut is never processed.
            return std::nullopt;
        }
    }
    // A syntax error or a truncated document also ends the loop; the part read so far is then
    // thrown away rather than passed on as a shorter answer.
    if (reader.hasError() || root.children.isEmpty())
        return std::nullopt;
    return root;
}

// Output that load refuses gives an empty list, the same result as a document without devices.
QList<DiscDrive> DrutilOutput::parseDrives(const QString& xml) {
    QList<DiscDrive> drives;
    const std::optional<DrutilXmlElement> document = load(xml);
    if (!document)
        return drives;
    for (const DrutilXmlElement* device : document->descendants(QStringLiteral("device"))) {
        const QString id = device->attribute(QStringLiteral("index")).value_or(QString());
        QString name = device->attribute(QStringLiteral("name")).value_or(QString());
        if (name.isEmpty()) {
            const DrutilXmlElement* vendor = device->child(QStringLiteral("vendor"));
            const DrutilXmlElement* product = device->child(QStringLiteral("product"));
            const QString vendorName =
                vendor ? vendor->attribute(QStringLiteral("name")).value_or(QString()) : QString();
            const QString productName =
                product ? product->attribute(QStringLiteral("name")).value_or(QString()) : QString();
            // Trimming removes the joining blank when one half is missing: no vendor and product
            // "X" gives "X". With both missing the name is empty, but the drive is still listed.
            name = (vendorName + QLatin1Char(' ') + productName).trimmed();
        }
        // The index becomes the drive's id, by which it is addressed later, so a device without
        // one is left out.
        if (!id.isEmpty())
            drives << DiscDrive{id, name};
    }
    return drives;
}

// The phrase tests at the end are reached only when load returns nothing. Within the XML just the
// first deviceStatus is read.
DiscMedia DrutilOutput::parseStatus(const QString& output) {
    if (const std::optional<DrutilXmlElement> document = load(output)) {
        const QList<const DrutilXmlElement*> statuses = document->descendants(QStringLiteral("deviceStatus"));
        if (statuses.isEmpty())
            return DiscMedia::noMedia();
        const DrutilXmlElement* status = statuses.first();
        // Tested before mediaInfo is looked for, so a medium still settling is reported as busy
        // and not as absent.
        if (status->child(QStringLiteral("mediaIsBusy")) ||
            status->child(QStringLiteral("mediaIsInTransition")))
            return DiscMedia::busyMedia();
        const DrutilXmlElement* info = status->child(QStringLiteral("mediaInfo"));
        if (!info)
            return DiscMedia::noMedia();
        const auto msfOf = [info](const char* name) {
            const DrutilXmlElement* element = info->child(QString::fromLatin1(name));
            return element ? msfToBytes(element->attribute(QStringLiteral("msf"))) : 0;
        };
        // Not const, because the overwritable case below may raise it. A missing element or
        // unreadable time counts as 0 bytes.
        qint64 freeBytes = msfOf("freeSpace");
        const qint64 usedBytes = msfOf("usedSpace");
        const qint64 overwritableBytes = msfOf("overwritableSpace");
        DiscMedia media;
        media.isErasable = info->child(QStringLiteral("erasable")) != nullptr;
        const DrutilXmlElement* type = info->child(QStringLiteral("mediaType"));
        media.typeName = type ? type->attribute(QStringLiteral("value")).value_or(QString()) : QString();
        if (media.typeName.isEmpty()) {
            const DrutilXmlElement* mediaClass = info->child(QStringLiteral("mediaClass"));
            media.typeName =
                mediaClass ? mediaClass->attribute(QStringLiteral("value")).value_or(QString()) : QString();
        }
        // The first match decides: blank comes before appendable, and appendable before
        // overwritable. An overwritable medium without overwritable space ends up as Closed.
        if (info->child(QStringLiteral("blank"))) {
            media.state = DiscMediaState::Blank;
        } else if (info->child(QStringLiteral("appendable"))) {
            media.state = DiscMediaState::Appendable;
        } else if (info->child(QStringLiteral("overwritable")) && overwritableBytes > 0) {
            media.state = DiscMediaState::Appendable;
            // Space that can be written over counts as free: freeSpace 0 with 1000 overwritable
            // bytes gives 1000.
            freeBytes = std::max(freeBytes, overwritableBytes);
        } else {
            media.state = DiscMediaState::Closed;
        }
        media.freeBytes = freeBytes;
        media.totalBytes = std::max(usedBytes + freeBytes, overwritableBytes);
        media.writeSpeeds = parseSpeeds(*info, media.typeName);
        return media;
    }
    // No XML was found, so known phrases decide. Other text gives Unknown, while blank output
    // counts as no medium.
    if (output.contains(QLatin1String("Media Is Busy"), Qt::CaseInsensitive))
        return DiscMedia::busyMedia();
    if (output.contains(QLatin1String("No Media"), Qt::CaseInsensitive))
        return DiscMedia::noMedia();
    if (!output.trimmed().isEmpty())
        return DiscMedia{DiscMediaState::Unknown, {}, 0, 0, false, {}};
    return DiscMedia::noMedia();
}

// Entries without a positive, finite rate are skipped. The factor is taken from the element when
// it has a usable one and is otherwise derived from the rate and the media type.
QList<DiscSpeed> DrutilOutput::parseSpeeds(const DrutilXmlElement& mediaInfo, const QString& typeName) {
    QList<DiscSpeed> speeds;
    for (const DrutilXmlElement* element : mediaInfo.descendants(QStringLiteral("burnSpeed"))) {
        double rate = 0;
        const std::optional<QString> value = element->attribute(QStringLiteral("value"));
        if (!value || !parseInvariantDouble(*value, rate) || rate <= 0)
            continue;
        const qint64 kilobytes = roundHalfEven(rate);
        std::optional<DiscSpeed> speed;
        for (const auto& [key, text] : element->attributes) {
            // Drops a namespace prefix: "a:xFactor" becomes "xFactor". Without a colon lastIndexOf
            // gives -1, so the name is taken from position 0, whole.
            const QString localName = key.mid(key.lastIndexOf(QLatin1Char(':')) + 1);
            if (localName.size() < 7 || !localName.endsWith(QLatin1String("XFACTOR"), Qt::CaseInsensitive))
                continue;
            // "8x" has to lose its "x" before it parses as a number.
            QString factorText = text;
            while (!factorText.isEmpty() &&
                   (factorText.back() == QLatin1Char('x') || factorText.back() == QLatin1Char('X')))
                factorText.chop(1);
            double factor = 0;
            if (parseInvariantDouble(factorText, factor) && factor > 0)
                speed = DiscSpeed{factor, kilobytes};
            // Only the first such attribute is tried. If its text is unusable, speed stays empty
            // and the fallback below fills it in.
            break;
        }
        if (!speed)
            speed = DiscSpeed::fromKilobytesPerSecond(kilobytes, typeName);
        if (!speeds.contains(*speed))
            speeds << *speed;
    }
    // Slowest first; speeds with the same rate keep their document order.
    std::stable_sort(speeds.begin(), speeds.end(), [](const DiscSpeed& a, const DiscSpeed& b) {
        return a.kilobytesPerSecond < b.kilobytesPerSecond;
    });
    return speeds;
}

// "1:2:3" is (1 * 60 + 2) * 75 + 3 = 4653 frames, or 9529344 bytes. Minutes have no upper limit
// here, and the sum is done in 64 bits because discs can exceed 4 GB.
qint64 DrutilOutput::msfToBytes(const std::optional<QString>& msf) {
    if (!msf || msf->trimmed().isEmpty())
        return 0;
    const QStringList parts = msf->split(QLatin1Char(':'));
    if (parts.size() != 3)
        return 0;
    qint64 values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toLongLong(&ok);
        if (!ok)
            return 0;
    }
    return ((values[0] * 60 + values[1]) * 75 + values[2]) * 2048;
}

// Separates a real answer of 0 blocks from no answer, since parseSizeBytes returns 0 for both.
bool DrutilOutput::hasSize(const QString& output) {
    return output.contains(QLatin1String("Blocks needed:"), Qt::CaseInsensitive);
}

qint64 DrutilOutput::parseSizeBytes(const QString& output) {
    const qsizetype at = output.indexOf(QLatin1String("Blocks needed:"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return 0;
    // 14 is the length of "Blocks needed:". "Blocks needed: 100" then yields the digits "100" and
    // a result of 204800; with no digits the conversion fails and the result is 0.
    qsizetype i = at + 14;
    while (i < output.size() && output.at(i).isSpace())
        ++i;
    const qsizetype first = i;
    while (i < output.size() && output.at(i) >= QLatin1Char('0') && output.at(i) <= QLatin1Char('9'))
        ++i;
    bool ok = false;
    const qint64 blocks = output.mid(first, i - first).toLongLong(&ok);
    return ok ? blocks * 2048 : 0;
}

// Prefers the tool's own last words, at most three lines, and falls back to a translated text with
// the exit code when there are none.
QString DrutilOutput::failureMessage(const QStringList& lines, int exitCode) {
    const QString tail = DiscBurners::tailOf(lines, 3);
    if (!tail.isEmpty())
        return tail;
    return Loc::tr(QStringLiteral("error.tool_exit_code"),
                   {{QStringLiteral("tool"), QStringLiteral("drutil")},
                    {QStringLiteral("code"), QString::number(exitCode)}});
}

// "10%", three backspaces and "20%" give "20%". A backspace with nothing before it is ignored.
// Trimming waits until the end, because each blank is a position that a later backspace may erase.
QString DrutilBurnOutput::clean(const QString& line) {
    QString kept;
    kept.reserve(line.size());
    for (QChar c : line) {
        if (c.unicode() == 0x08) {
            if (!kept.isEmpty())
                kept.chop(1);
        } else if (!isControl(c.unicode())) {
            kept.append(c);
        }
    }
    return kept.trimmed();
}

// Expects text that went through clean. A bracketed bar with a percentage counts even if it holds
// letters; without the brackets, one letter is enough to make it an ordinary line, so "40%" is a
// bar and "Writing 40%" is not.
bool DrutilBurnOutput::isProgressBar(const QString& cleaned) {
    const int percent = DiscBurners::percentOf(cleaned);
    if (cleaned.startsWith(QLatin1Char('[')) && cleaned.contains(QLatin1Char(']')) && percent >= 0)
        return true;
    if (percent < 0)
        return false;
    for (QChar c : cleaned)
        if (c.isLetter())
            return false;
    return true;
}

// The order matters: "Verifying written data" holds both "verif" and "writ" and must count as
// Verifying. When the first value is false, the stage beside it is only a filler.
std::pair<bool, DiscBurnStage> DrutilBurnOutput::stageOf(const QString& cleaned) {
    const auto has = [&cleaned](const char* word) {
        return cleaned.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    if (has("verif"))
        return {true, DiscBurnStage::Verifying};
    if (has("writ"))
        return {true, DiscBurnStage::Writing};
    if (has("completed") || has("finish") || has("closing") || has("eject"))
        return {true, DiscBurnStage::Finishing};
    if (has("prepar"))
        return {true, DiscBurnStage::Preparing};
    return {false, DiscBurnStage::Preparing};
}

// Blank lines report nothing. A progress bar moves the number without passing its text on, so bars
// do not appear as message lines.
std::optional<DiscBurnProgress> DrutilBurnOutput::feed(const QString& line) {
    const QString cleaned = clean(line);
    if (cleaned.isEmpty())
        return std::nullopt;
    const int percent = DiscBurners::percentOf(cleaned);
    if (isProgressBar(cleaned)) {
        percent_ = percent;
        return DiscBurnProgress{stage_, percent_, std::nullopt, -1};
    }
    const auto [found, stage] = stageOf(cleaned);
    // A new stage starts with an unknown percentage; otherwise Verifying would open with the 100
    // that Writing ended on.
    if (found && stage != stage_) {
        stage_ = stage;
        percent_ = -1;
    }
    if (percent >= 0)
        percent_ = percent;
    else if (stage == DiscBurnStage::Finishing &&
             cleaned.contains(QLatin1String("completed"), Qt::CaseInsensitive))
        percent_ = 100;
    return DiscBurnProgress{stage_, percent_, cleaned, -1};
}

} // namespace qb
