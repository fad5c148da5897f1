/*
 * Supplies the shared empty values of encoder support; since equality compares pointers, handing
 * out one instance lets two fallbacks compare equal.
 */
#include "core/video/VideoEncoderSupport.h"

namespace qb {

const std::shared_ptr<const QSet<QString>>& VideoEncoderSupport::emptyHardware() {
    static const std::shared_ptr<const QSet<QString>> instance = std::make_shared<const QSet<QString>>();
    return instance;
}

const VideoEncoderSupport& VideoEncoderSupport::none() {
    static const VideoEncoderSupport instance{FfmpegEncoderList::empty(), emptyHardware()};
    return instance;
}

// The text is fixed and shows nothing of the actual encoders.
QString VideoEncoderSupport::toString() const {
    return QStringLiteral(
        "VideoEncoderSupport { Encoders = FfmpegEncoderList, WorkingHardware = QSet<QString> }");
}

} // namespace qb
