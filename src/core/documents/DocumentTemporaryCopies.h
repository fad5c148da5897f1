#pragma once

#include <QString>

namespace qb {

// Local copies of files of other file systems, kept while a document edits them: one
// folder per copy, named by 32 hexadecimal digits, below "QuillBarrow/documents" in the
// system temporary directory. The two shared levels are made with mode 0700 and used only
// when they are private folders of this user; each copy's folder is new and private, and
// the copy is created exclusively, never through a link, readable by this user alone.
class DocumentTemporaryCopies {
public:
    // Makes a new copy folder and returns the path of fileName in it (NUL and "/" become
    // "_", an empty name "file"); the file itself is not created. Raises
    // FileSystemException when a shared level is not private.
    static QString createPath(const QString& fileName);
    // Opens a new, empty copy at path for writing (mode 0600, O_EXCL|O_NOFOLLOW).
    static int createFile(const QString& path);
    // Deletes the copy and then its folder when nothing else is left in it; failures are
    // ignored (the folder is private and the copy is a scratch copy).
    static void remove(const QString& path);
    // "QuillBarrow/documents" in the system temporary directory.
    static QString rootPath();
};

} // namespace qb
