// The program side of bench/disc_estimate.sh and bench/disc_burn.sh:
//   estimate DIR          DiscImageSize::estimateDirectory over DIR on the local file
//                         system; prints files, directories, data bytes and image bytes.
//   burn-args IMAGE SRC.. the xorriso arguments of a burn of the sources onto a blank
//                         image file, one NUL-terminated record each, verification off.
//   burn IMAGE SRC..      the whole burn through XorrisoDiscBurner (inspection, measure,
//                         burn) onto the image file, verification off.
// Not named bench_*, so bench/run-all runs it only through its scripts.
#include "core/burning/DiscImageSize.h"
#include "core/burning/XorrisoDiscBurner.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/SystemProcessRunner.h"

#include <cstdio>
#include <cstring>

using namespace qb;

namespace {

DiscBurnRequest requestFor(int argc, char** argv) {
    DiscBurnRequest request;
    request.drive = DiscDrive{QStringLiteral("stdio:") + QString::fromLocal8Bit(argv[2]), QStringLiteral("image")};
    for (int i = 3; i < argc; ++i)
        request.sourcePaths << QString::fromLocal8Bit(argv[i]);
    request.label = QStringLiteral("Bench");
    return request;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "estimate") == 0) {
            LocalFileSystem fileSystem;
            const DiscImageEstimate estimate = DiscImageSize::estimateDirectory(
                fileSystem, QString::fromLocal8Bit(argv[2]), {}, CancellationToken());
            std::printf("%d %d %lld %lld\n", estimate.files, estimate.directories, qint64(estimate.dataBytes),
                        qint64(estimate.imageBytes));
            return 0;
        }
        if (argc >= 4 && std::strcmp(argv[1], "burn-args") == 0) {
            for (const QString& argument : XorrisoDiscBurner::burnArguments(requestFor(argc, argv), false)) {
                const QByteArray bytes = argument.toLocal8Bit();
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()) + 1, stdout);
            }
            return 0;
        }
        if (argc >= 4 && std::strcmp(argv[1], "burn") == 0) {
            XorrisoDiscBurner burner(std::make_shared<SystemProcessRunner>());
            burner.burn(requestFor(argc, argv), {}, CancellationToken());
            return 0;
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s estimate DIR | burn-args IMAGE SRC... | burn IMAGE SRC...\n", argv[0]);
    return 2;
}
