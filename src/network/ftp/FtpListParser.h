#pragma once

#include "core/filesystems/FileEntry.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// Reads the lines of an FTP LIST reply in the long format of `ls -l` (nine fields,
// the last being the rest of the line, so names keep their blanks). Every FTP entry
// the program shows comes through here; machine listings (MLSD) are not used, and the
// facts of an MLST reply only answer what one path is. Names that could not be a
// single entry of the directory ("." and "..", names with "/" or NUL) give no entry,
// so a server cannot make the client step elsewhere; nor do names with CR or LF,
// which no command could carry back to the server. Stateless; callable from any
// thread.
class FtpListParser {
public:
    // The entry of one line, or nothing. parentPath is joined with the name as given.
    // The year of referenceTime (now when absent) completes dates given with a time.
    static std::optional<FileEntry> parseLine(const QString& line, const QString& parentPath,
                                              const std::optional<QDateTime>& referenceTime = std::nullopt);
    // The name of a line parseLine gives no entry for because of its name ("." and ".."
    // aside), so that the caller can say it left it out; nothing for any other line.
    static std::optional<QString> refusedName(const QString& line);
    // Whether a listed name can stand for one entry: no "/", NUL, CR or LF.
    static bool isUsableName(const QString& name);
    // The entry of a line of "LIST <path>" when it is path's own: servers print the
    // name alone or the path as it was asked (pure-ftpd). Its name and path are path's.
    static std::optional<FileEntry> parseLineFor(const QString& line, const QString& path);
    // The entry an MLST fact line ("type=file;size=6;UNIX.mode=0640; /a.txt") gives for
    // path, or nothing without a type fact. The server's own path text is not used.
    static std::optional<FileEntry> parseFacts(const QString& line, const QString& path);
    // Exactly fieldCount fields, the last one the rest of the line, or nothing.
    static std::optional<QStringList> splitFields(const QString& line, int fieldCount);
    // "Mar", "3", "10:15" or "2019": the time as the server wrote it (no zone
    // conversion), or nothing when the texts do not read.
    static std::optional<QDateTime> parseDate(const QString& month, const QString& day,
                                              const QString& timeOrYear, const QDateTime& referenceTime);
};

} // namespace qb
