#pragma once

#include "core/filesystems/IFileSystem.h"

#include "ArchiveTestSupport.h"
#include "StoredRarScript.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace qb::test {

// Every path below dir of the file system, relative to root and without a leading
// or trailing slash, sorted: what bsdtar -tf prints once normalised.
inline QStringList listTree(IFileSystem& fs, const QString& dir = QStringLiteral("/")) {
    QStringList result;
    for (const FileEntry& entry : fs.list(dir, true, {})) {
        QString relative = entry.path;
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        result.append(relative);
        if (entry.fileType == FileType::Directory)
            result.append(listTree(fs, entry.path));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// A peer's listing, one name a line, with "./" prefixes and trailing slashes removed.
inline QStringList normalisedNames(const QByteArray& output) {
    QStringList result;
    for (QString line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        while (line.startsWith(QLatin1String("./")))
            line.remove(0, 2);
        while (line.endsWith(QLatin1Char('/')))
            line.chop(1);
        if (!line.isEmpty() && line != QLatin1String("."))
            result.append(line);
    }
    std::sort(result.begin(), result.end());
    return result;
}

inline QStringList bsdtarNames(const QString& archive) {
    const PeerResult listed = runPeer(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), archive});
    EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    return normalisedNames(listed.output);
}

// Runs a Python script given on standard input with its arguments.
inline PeerResult runPython(const QByteArray& script, const QStringList& arguments) {
    return runPeer(QStringLiteral("python3"), QStringList{QStringLiteral("-")} + arguments, {}, script);
}

inline void writeStoredRar(const QString& rar, const QString& root, const QStringList& names) {
    const PeerResult made = runPython(kStoredRarScript, QStringList{rar, root} + names);
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
}

// A small tree with nested and empty directories: t/a.txt, t/dir/b.bin,
// t/dir/sub/c.txt, t/empty/.
inline QStringList makeSampleTree(const QString& root) {
    QDir().mkpath(root + QStringLiteral("/dir/sub"));
    QDir().mkpath(root + QStringLiteral("/empty"));
    writeBytes(root + QStringLiteral("/a.txt"), "alpha\n");
    writeBytes(root + QStringLiteral("/dir/b.bin"), pseudoRandomBytes(300000, 5));
    writeBytes(root + QStringLiteral("/dir/sub/c.txt"), QByteArray("gamma\n").repeated(1000));
    return {QStringLiteral("a.txt"),   QStringLiteral("dir"),           QStringLiteral("dir/b.bin"),
            QStringLiteral("dir/sub"), QStringLiteral("dir/sub/c.txt"), QStringLiteral("empty")};
}

// The top level of the sample tree, for packers that recurse by themselves.
inline QStringList sampleTopLevel() {
    return {QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("empty")};
}

} // namespace qb::test
