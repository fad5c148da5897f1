#include "network/ftp/FtpListParser.h"

#include <array>
#include <limits>

namespace qb {

namespace {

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
    if (text.isEmpty() || text.size() > 19)
        return 0;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + quint64(c.unicode() - '0');
    }
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (value > limit)
        return 0;
    return negative ? qint64(0 - value) : qint64(value);
}

QString joinName(const QString& parent, const QString& name) {
    if (parent.isEmpty())
        return name;
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

} // namespace

std::optional<QStringList> FtpListParser::splitFields(const QString& line, int fieldCount) {
    QStringList fields;
    qsizetype i = 0;
    const qsizetype n = line.size();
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
    entry.fileType = mode.startsWith(QLatin1Char('d'))   ? FileType::Directory
                     : mode.startsWith(QLatin1Char('l')) ? FileType::Symlink
                                                         : FileType::File;
    entry.name = rest;
    if (entry.fileType == FileType::Symlink) {
        const qsizetype arrow = rest.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) {
            entry.name = rest.left(arrow);
            entry.linkTarget = rest.mid(arrow + 4);
        }
    }
    if (entry.name == QLatin1String(".") || entry.name == QLatin1String("..") || !isUsableName(entry.name))
        return std::nullopt;
    entry.path = joinName(parentPath, entry.name);
    entry.permissions = mode.size() > 9 ? mode.mid(1, 9) : mode;
    entry.owner = fields->at(2);
    entry.group = fields->at(3);
    entry.size = entry.fileType == FileType::Directory ? 0 : sizeValue(fields->at(4));
    entry.modified = parseDate(fields->at(5), fields->at(6), fields->at(7),
                               referenceTime.value_or(QDateTime::currentDateTime()));
    entry.isHidden = entry.name.startsWith(QLatin1Char('.'));
    entry.targetIsDir = false;
    return entry;
}

} // namespace qb
