// Feeds arbitrary bytes to the three readers of what ffmpeg and ffprobe print: the
// ffprobe JSON parser, the "-encoders" listing and, line by line, the "-progress"
// reader. A media file's tags and a damaged stream shape that output, so it is outside
// data. Besides crashes and sanitizer findings: a probe never has negative sizes, a
// rate outside (0, 1000] or a duration outside (0, 7 days); a progress block never has
// a negative time or a speed that is not positive.

#include "FuzzSupport.h"

#include "core/video/FfmpegEncoderList.h"
#include "core/video/FfmpegProgressReader.h"
#include "core/video/VideoProbeParser.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    if (const auto probe = VideoProbeParser::parse(bytes)) {
        require(probe->fromFfprobe);
        require(probe->width >= 0 && probe->height >= 0);
        require(!probe->frameRate || (*probe->frameRate > 0 && *probe->frameRate <= 1000));
        require(!probe->duration ||
                (probe->duration->count() > 0 && probe->duration->count() < qint64(604800) * 10'000'000));
        require(!probe->bitRate || *probe->bitRate > 0);
        require(!probe->hasVideo || probe->shortSide() >= 0);
    }

    const QString text = QString::fromUtf8(bytes);
    const FfmpegEncoderList list = FfmpegEncoderList::parse(text);
    for (const QString& name : list.video())
        require(!name.isEmpty() && name != QLatin1String("="));

    FfmpegProgressReader reader;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        FfmpegProgressReader::isProgressLine(line);
        if (const auto block = reader.feed(line)) {
            require(!block->outTime || block->outTime->count() >= 0);
            require(!block->speed || *block->speed > 0);
        }
    }
    return 0;
}
