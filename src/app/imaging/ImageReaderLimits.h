#pragma once

namespace qb {

// The one place that sets Qt's process-wide allocation limit for image decoders. It is
// large enough for the biggest picture the image document accepts (256 megapixels in
// 64-bit pixels, as a 16-bit PNG decodes); every decoder keeps a pixel cap of its own,
// checked from the file's header before any pixel is allocated.
class ImageReaderLimits {
public:
    static constexpr int allocationLimitMb = 2200;
    static void apply();
};

} // namespace qb
