/*
 * Turns the text a server sends for LIST and MLST into FileEntry values. A LIST line is cut into
 * nine fields by splitFields; parseLine then reads type, name, size and date from them and drops
 * the line when isUsableName refuses the name. parseLineFor narrows this to the one path that was
 * asked for and hands a rewritten line back to parseLine, while parseFacts reads the key=value
 * form by itself. Text that does not read gives an empty optional or a neutral value such as size
 * 0.
 */
#include "network/ftp/FtpListParser.h"

#include "network/PosixPath.h"

#include <array>
#include <limits>

namespace qb {

namespace {

// Takes ASCII digits and nothing else, so a sign or a blank fails. The callers ask for at most 4
// digits, which keeps the int far from overflow; a maximum above 9 would need a range check here.
std::optional<int> digits(QStringView text, qsizetype minimum, qsizetype maximum) {
    if (text.size() < minimum || text.size() > maximum)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The match is on English names in any case: "MAR" gives 3, while "March" already fails on its
// length.
std::optional<int> monthNumber(QStringView text) {
    static constexpr std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return std::nullopt;
    for (int i = 0; i < 12; ++i)
        if (text.compare(QLatin1String(names[size_t(i)]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return std::nullopt;
}

// A signed 64-bit number with an optional leading sign; 0 when it does not read.
qint64 sizeValue(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    // 19 digits are at most 9999999999999999999, which still fits in 64 unsigned bits, so the loop
    // cannot wrap and one range check after it is enough.
    if (text.isEmpty() || text.size() > 19)
        return 0;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + quint64(c.unicode() - '0');
    }
    // The negative range reaches one further than the positive one: "-9223372036854775808" is
    // read, while the same digits without the sign give 0.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (value > limit)
        return 0;
    // Subtracting while still unsigned avoids negating 2^63 as a signed number, which would
    // overflow.
    return negative ? qint64(0 - value) : qint64(value);
}

// An empty parent adds no slash, and a parent that ends in one gets no second: "/" and "a" give
// "/a", "/pub" and "a" give "/pub/a".
QString joinName(const QString& parent, const QString& name) {
    if (parent.isEmpty())
        return name;
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

// "0640" or "640" as "rw-r-----"; nothing for anything but one to four octal digits.
std::optional<QString> permissionsOfMode(QStringView text) {
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    int mode = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        mode = mode * 8 + (c.unicode() - '0');
    }
    QString permissions;
    static constexpr char letters[] = "rwx";
    // "0640" is 110 100 000 in binary, so bits 8 and 7 give "rw" and bit 6 a dash. A fourth digit
    // sets bits 9 to 11, which the loop does not visit: "1755" gives "rwxr-xr-x".
    for (int bit = 8; bit >= 0; --bit)
        permissions.append((mode >> bit) & 1 ? QLatin1Char(letters[(8 - bit) % 3]) : QLatin1Char('-'));
    return permissions;
}

} // namespace

std::optional<QStringList> FtpListParser::splitFields(const QString& line, int fieldCount) {
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
    // Only the first fieldCount - 1 fields end at a blank; "a  b c d" cut into 3 gives "a", "b"
    // and "c d". The last field is always the tail of the line, which parseLineFor relies on to
    // cut it off by its length.
    while (fields.size() < fieldCount - 1) {
        while (i < n && line.at(i).isSpace())
            ++i;
        if (i >= n)
            return std::nullopt;
        const qsizetype start = i;
        while (i < n && !line.at(i).isSpace())
            ++i;
        fields.append(line.mid(start, i - start));
    }
    while (i < n && line.at(i).isSpace())
        ++i;
    if (i >= n)
        return std::nullopt;
    fields.append(line.mid(i));
    return fields;
}

std::optional<QDateTime> FtpListParser::parseDate(const QString& month, const QString& day,
                                                  const QString& timeOrYear, const QDateTime& referenceTime) {
    const auto monthValue = monthNumber(month);
    const auto dayValue = digits(day, 1, 2);
    if (!monthValue || !dayValue)
        return std::nullopt;
    int year = 0;
    QTime time(0, 0);
    const qsizetype colon = timeOrYear.indexOf(QLatin1Char(':'));
    // The colon decides which form this is: "10:15" borrows the year of referenceTime, while
    // "2019" is itself the year and leaves the time at midnight.
    if (colon >= 0) {
        const auto hour = digits(QStringView(timeOrYear).left(colon), 1, 2);
        const auto minute = digits(QStringView(timeOrYear).mid(colon + 1), 2, 2);
        if (!hour || !minute || *hour > 23 || *minute > 59)
            return std::nullopt;
        year = referenceTime.date().year();
        time = QTime(*hour, *minute);
    } else {
        const auto yearValue = digits(timeOrYear, 4, 4);
        if (!yearValue || *yearValue == 0)
            return std::nullopt;
        year = *yearValue;
    }
    // The day is checked here against its month and year, so "Feb" "30" gives nothing, as does
    // "Feb" "29" in 2023.
    const QDate date(year, *monthValue, *dayValue);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

bool FtpListParser::isUsableName(const QString& name) {
    // A line break would end the command that names the file: nothing could be asked of
    // it, and a folder holding it could not be downloaded or deleted whole.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() == 0 || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    return true;
}

// Splits the line and cuts the link arrow just as parseLine does, so both judge the same name. A
// change to either rule has to be made in both.
std::optional<QString> FtpListParser::refusedName(const QString& line) {
    const auto fields = splitFields(line, 9);
    if (!fields)
        return std::nullopt;
    QString name = fields->at(8);
    if (fields->at(0).startsWith(QLatin1Char('l'))) {
        const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0)
            name.truncate(arrow);
    }
    if (name == QLatin1String(".") || name == QLatin1String("..") || isUsableName(name))
        return std::nullopt;
    return name;
}

std::optional<FileEntry> FtpListParser::parseLine(const QString& line, const QString& parentPath,
                                                  const std::optional<QDateTime>& referenceTime) {
    const auto fields = splitFields(line, 9);
    if (!fields)
        return std::nullopt;
    const QString& mode = fields->at(0);
    const QString& rest = fields->at(8);
    FileEntry entry;
    // Only the first letter counts, and everything other than 'd' and 'l' becomes a plain file,
    // device nodes and sockets included.
    entry.fileType = mode.startsWith(QLatin1Char('d'))   ? FileType::Directory
                     : mode.startsWith(QLatin1Char('l')) ? FileType::Symlink
                                                         : FileType::File;
    entry.name = rest;
    if (entry.fileType == FileType::Symlink) {
        const qsizetype arrow = rest.indexOf(QLatin1String(" -> "));
        // "a -> b" gives the name "a" and the target "b", split at the first arrow. A link line
        // without an arrow keeps the whole text as its name and has no target.
        if (arrow >= 0) {
            entry.name = rest.left(arrow);
            entry.linkTarget = rest.mid(arrow + 4);
        }
    }
    if (entry.name == QLatin1String(".") || entry.name == QLatin1String("..") || !isUsableName(entry.name))
        return std::nullopt;
    entry.path = joinName(parentPath, entry.name);
    // Drops the type letter and whatever follows the nine permission letters: "-rw-r--r--+"
    // becomes "rw-r--r--". A shorter mode text is kept whole.
    entry.permissions = mode.size() > 9 ? mode.mid(1, 9) : mode;
    entry.owner = fields->at(2);
    entry.group = fields->at(3);
    entry.size = entry.fileType == FileType::Directory ? 0 : sizeValue(fields->at(4));
    // A date that does not read leaves the entry without one; the line is still accepted.
    entry.modified = parseDate(fields->at(5), fields->at(6), fields->at(7),
                               referenceTime.value_or(QDateTime::currentDateTime()));
    entry.isHidden = entry.name.startsWith(QLatin1Char('.'));
    entry.targetIsDir = false;
    return entry;
}

std::optional<FileEntry> FtpListParser::parseLineFor(const QString& line, const QString& path) {
    const QString name = PosixPath::baseName(path);
    const auto fields = splitFields(line, 9);
    if (name.isEmpty() || !fields)
        return std::nullopt;
    const QString& rest = fields->at(8);
    QString shown = rest;
    QString target;
    if (fields->at(0).startsWith(QLatin1Char('l'))) {
        const qsizetype arrow = rest.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) {
            shown = rest.left(arrow);
            target = rest.mid(arrow);
        }
    }
    if (shown != name && shown != path)
        return std::nullopt;
    // The shown text may be the full path, whose slashes parseLine would refuse, so the base name
    // takes its place. target still begins with " -> ", which lets parseLine split the link again.
    // The parent is left empty because the path is set from the argument afterwards.
    auto entry = parseLine(line.left(line.size() - rest.size()) + name + target, QString());
    if (entry)
        entry->path = path;
    return entry;
}

std::optional<FileEntry> FtpListParser::parseFacts(const QString& line, const QString& path) {
    const QString name = PosixPath::baseName(path);
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    // The first blank ends the facts, so a line that starts with a blank gives nothing.
    if (name.isEmpty() || blank <= 0)
        return std::nullopt;
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.isHidden = name.startsWith(QLatin1Char('.'));
    bool typed = false;
    for (const QStringView fact : QStringView(line).left(blank).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = fact.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QStringView key = fact.left(equals);
        const QStringView value = fact.mid(equals + 1);
        if (key.compare(QLatin1String("type"), Qt::CaseInsensitive) == 0) {
            typed = true;
            if (value.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
                entry.fileType = FileType::File;
            } else if (value.compare(QLatin1String("dir"), Qt::CaseInsensitive) == 0 ||
                       value.compare(QLatin1String("cdir"), Qt::CaseInsensitive) == 0 ||
                       value.compare(QLatin1String("pdir"), Qt::CaseInsensitive) == 0) {
                entry.fileType = FileType::Directory;
            } else if (value.startsWith(QLatin1String("OS.unix=slink"), Qt::CaseInsensitive) ||
                       value.startsWith(QLatin1String("OS.unix=symlink"), Qt::CaseInsensitive)) {
                // pure-ftpd: "OS.unix=slink:target", often with the target left out.
                entry.fileType = FileType::Symlink;
                const qsizetype colon = value.indexOf(QLatin1Char(':'));
                if (colon >= 0 && colon + 1 < value.size())
                    entry.linkTarget = value.mid(colon + 1).toString();
            } else {
                // An unknown type value still counts as a type, so the entry is returned as Other
                // and not dropped.
                entry.fileType = FileType::Other;
            }
        } else if (key.compare(QLatin1String("size"), Qt::CaseInsensitive) == 0) {
            // A negative size becomes 0, the same as one that does not read.
            entry.size = std::max<qint64>(0, sizeValue(value));
        } else if (key.compare(QLatin1String("UNIX.mode"), Qt::CaseInsensitive) == 0) {
            if (const auto permissions = permissionsOfMode(value))
                entry.permissions = *permissions;
        }
    }
    if (!typed)
        return std::nullopt;
    // Done after the loop because facts may come in any order, and a size read before "type=dir"
    // would otherwise stay.
    if (entry.fileType == FileType::Directory)
        entry.size = 0;
    return entry;
}

} // namespace qb
