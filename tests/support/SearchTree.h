#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qb::test {

// A generated directory tree for search tests against find and grep: names that are
// not UTF-8, hidden entries, links to files and to directories, loop links
// ("ln -s .. loop"), a FIFO, files of sizes around 1 KiB, some holding a needle in
// either case, and modification times on whole seconds (directories at baseTime,
// files spread around it). Paths are bytes, as the disk has them.
class SearchTree {
public:
    static constexpr const char* needle = "needle";
    static constexpr qint64 baseTime = 1700000000;

    // groups directories of about (files + 8) entries each, below root (created).
    static SearchTree create(const QByteArray& root, int groups, int filesPerGroup,
                             bool directoryLinks = true);
    // Removes root and everything below it, whatever the names.
    static void remove(const QByteArray& root);

    QByteArray root;
    QList<QByteArray> loopLinks;
    QList<QByteArray> fifos;
    int entries = 0;
};

// Runs a program and returns its standard output split at NUL bytes (empty parts
// dropped); exitCode receives the exit status.
QSet<QByteArray> runForPaths(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

} // namespace qb::test
