// The program side of bench/ffmpeg_convert.sh. With --arguments it prints the H.264
// 720p constant-quality-60 list that FfmpegArguments::build makes for IN and OUT, one
// argument per NUL-terminated record, so the script can run ffmpeg with the very same
// list; with --convert it runs that list through FfmpegVideoConverter::convert with a
// progress sink that counts blocks, and prints the block count. Not named bench_*, so
// bench/run-all does not run it on its own.
#include "core/platform/FfmpegVideoConverter.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/video/FfmpegArguments.h"

#include <cstdio>
#include <cstring>

using namespace qb;

namespace {

QStringList conversionArguments(const QString& input, const QString& output) {
    VideoConversionSettings settings;
    settings.container = VideoContainer::Mp4;
    settings.videoCodec = VideoCodec::H264;
    settings.videoEncoder = QStringLiteral("libx264");
    settings.qualityMode = VideoQualityMode::ConstantQuality;
    settings.quality = 60;
    settings.targetHeight = 720;
    return FfmpegArguments::build(input, output, settings, std::nullopt);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "--arguments") != 0 && std::strcmp(argv[1], "--convert") != 0)) {
        std::fprintf(stderr, "usage: %s --arguments|--convert FFMPEG IN OUT\n", argv[0]);
        return 2;
    }
    const QString ffmpeg = QString::fromLocal8Bit(argv[2]);
    const QStringList arguments =
        conversionArguments(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (std::strcmp(argv[1], "--arguments") == 0) {
        for (const QString& argument : arguments) {
            const QByteArray bytes = argument.toLocal8Bit();
            std::fwrite(bytes.constData(), 1, bytes.size() + 1, stdout);
        }
        return 0;
    }
    try {
        FfmpegVideoConverter converter(std::make_shared<SystemProcessRunner>(),
                                       FfmpegTools{ffmpeg, std::nullopt});
        long blocks = 0;
        const VideoConversionOutcome outcome = converter.convert(
            arguments, [&](const FfmpegProgress&) { ++blocks; }, CancellationToken());
        if (!outcome.succeeded) {
            std::fprintf(stderr, "%s\n", outcome.toString().toUtf8().constData());
            return 1;
        }
        std::printf("%ld\n", blocks);
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
