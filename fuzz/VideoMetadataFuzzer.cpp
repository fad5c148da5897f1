// Feeds arbitrary movie boxes to the video metadata parser, which reads them from any
// file the user previews, local or remote. Besides crashes and sanitizer findings, a
// result always keeps its values inside their documented bounds.

#include "FuzzSupport.h"

#include "core/video/VideoMetadata.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto metadata = VideoMetadata::parse(fuzz::bytesOf(data, size));
    if (!metadata)
        return 0;
    require(metadata->duration >= 0 && metadata->duration <= VideoMetadata::maxDuration);
    require((metadata->width == 0) == (metadata->height == 0));
    require(metadata->width >= 0 && metadata->width <= VideoMetadata::maxSide);
    require(metadata->height >= 0 && metadata->height <= VideoMetadata::maxSide);
    require(metadata->duration > 0 || metadata->width > 0);
    require(!metadata->formattedDuration().isEmpty());
    return 0;
}
