// The program side of bench/compare_directories.sh: compares two local trees as the
// Functions menu's directory compare does (recursive) and prints the number of
// differences, then the differences themselves with --list.
//   compare_directories_driver size L R      size and date tests
//   compare_directories_driver content L R   size, date and content (MD5) tests
// Not named bench_*, so bench/run-all does not run it on its own.
#include "core/compare/DirectoryComparer.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

using namespace qb;

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "size") != 0 && std::strcmp(argv[1], "content") != 0)) {
        std::fprintf(stderr, "usage: %s size|content LEFT RIGHT [--list]\n", argv[0]);
        return 2;
    }
    const bool content = std::strcmp(argv[1], "content") == 0;
    auto fs = std::make_shared<LocalFileSystem>();
    if (argc > 4 && std::strcmp(argv[4], "--phases") == 0) {
        // Where the time goes: each side's scan alone, then the whole compare.
        QElapsedTimer timer;
        timer.start();
        const auto left = DirectoryComparer::scanDirectory(fs, LocalPath::decode(QByteArray(argv[2])), true,
                                                           {}, DirectoryComparePhase::ScanLeft, {});
        const qint64 scanned = timer.restart();
        DirectoryScanMap alone;
        DirectoryComparer::scanDirectoryInto(fs, LocalPath::decode(QByteArray(argv[2])), QString(), true,
                                             alone, {}, DirectoryComparePhase::ScanLeft, {});
        std::printf("scan without listing ahead: %lld ms\n", static_cast<long long>(timer.restart()));
        DirectoryComparer::compare(fs, LocalPath::decode(QByteArray(argv[2])), fs,
                                   LocalPath::decode(QByteArray(argv[3])), {}, {}, {});
        std::printf("scan of one side (%lld entries): %lld ms; whole compare: %lld ms\n",
                    static_cast<long long>(left.size()), static_cast<long long>(scanned),
                    static_cast<long long>(timer.elapsed()));
        return 0;
    }
    try {
        const DirectoryCompareResult result = DirectoryComparer::compare(
            fs, LocalPath::decode(QByteArray(argv[2])), fs, LocalPath::decode(QByteArray(argv[3])),
            {.recursive = true, .compareSize = true, .compareModified = true, .compareContent = content}, {},
            {});
        std::printf("%lld\n", static_cast<long long>(result.differences.size()));
        if (argc > 4 && std::strcmp(argv[4], "--list") == 0) {
            for (const DirectoryDifference& difference : result.differences)
                std::printf("%d %s\n", int(difference.kind),
                            LocalPath::encode(difference.relativePath).constData());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
