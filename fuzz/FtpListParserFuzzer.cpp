// Feeds arbitrary LIST reply lines, and the same lines as MLST facts, to the parser.
// Besides crashes and sanitizer findings it checks what the file system relies on: an
// entry never names anything but one child of the listed directory, and the entry of
// one path (a LIST or MLST of it) is that path's, whatever the server wrote.

#include "FuzzSupport.h"

#include "network/ftp/FtpListParser.h"

using qb::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = qb::fuzz::textOf(data, size);
    static const QDateTime reference(QDate(2024, 2, 29), QTime(23, 59));
    const QString parent = QStringLiteral("/srv/ftp");
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const auto entry = qb::FtpListParser::parseLine(line, parent, reference);
        if (entry) {
            require(!entry->name.isEmpty());
            require(entry->name != QLatin1String(".") && entry->name != QLatin1String(".."));
            require(!entry->name.contains(QLatin1Char('/')) && !entry->name.contains(QChar(0)));
            require(entry->path == parent + QLatin1Char('/') + entry->name);
            require(entry->isHidden == entry->name.startsWith(QLatin1Char('.')));
            require(entry->fileType != qb::FileType::Directory || entry->size == 0);
            require(!entry->targetIsDir);
            require(entry->permissions.size() <= 9);
            if (entry->modified)
                require(entry->modified->isValid());
        }
        const QString asked = QStringLiteral("/srv/ftp/asked.txt");
        if (const auto entry = qb::FtpListParser::parseLineFor(line, asked))
            require(entry->name == QLatin1String("asked.txt") && entry->path == asked);
        if (const auto entry = qb::FtpListParser::parseFacts(line, asked)) {
            require(entry->name == QLatin1String("asked.txt") && entry->path == asked);
            require(entry->permissions.isEmpty() || entry->permissions.size() == 9);
            require(entry->size >= 0);
        }
        for (int count : {1, 3, 9}) {
            const auto fields = qb::FtpListParser::splitFields(line, count);
            if (fields)
                require(fields->size() == count);
        }
        const auto fields = qb::FtpListParser::splitFields(line, 3);
        if (fields) {
            const auto date =
                qb::FtpListParser::parseDate(fields->at(0), fields->at(1), fields->at(2), reference);
            if (date)
                require(date->isValid());
        }
    }
    return 0;
}
