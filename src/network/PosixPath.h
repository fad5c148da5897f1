#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// Slash-separated remote paths as SFTP, FTP and paired computers use them. Pure text
// work: nothing here asks a server, so ".." is resolved lexically and a link is never
// looked at.
class PosixPath {
public:
    // The canonical form: repeated slashes and "." dropped, ".." resolved where it
    // can be, exactly two leading slashes kept (POSIX leaves their meaning open).
    static QString normalize(const QString& path);
    // Everything before the last slash, trailing slashes removed unless only slashes
    // are left; empty for a bare name.
    static QString dirName(const QString& path);
    // Everything after the last slash; empty when the path ends with one.
    static QString baseName(const QString& path);
    // Appends the parts with one slash between; a part that starts with a slash
    // starts over. Nothing is normalised.
    static QString join(const QString& basePath, const QStringList& parts);
};

} // namespace qb
