#pragma once

#include "core/CancellationToken.h"
#include "core/video/VideoEncoderSupport.h"
#include "core/video/VideoRecords.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace qb {

// Receives each completed progress block of a conversion, on the thread that reads
// ffmpeg's output.
using FfmpegProgressSink = std::function<void(const FfmpegProgress&)>;

// The seam through which the media dialogs and the conversion flow run ffmpeg and
// ffprobe. Every call blocks; callers run them on worker tasks.
class IVideoConverter {
public:
    virtual ~IVideoConverter() = default;

    // Nothing when ffprobe is missing, fails or cannot read the file.
    virtual std::optional<VideoProbe> probe(const QString& path, const CancellationToken& token) = 0;
    // The encoders of this ffmpeg and the hardware encoders that passed a test encode.
    virtual VideoEncoderSupport encoders(const CancellationToken& token) = 0;
    // One ffmpeg run with the given arguments; failures of ffmpeg itself come back in
    // the outcome, cancellation kills the run and throws OperationCanceled.
    virtual VideoConversionOutcome convert(const QStringList& arguments, const FfmpegProgressSink& progress,
                                           const CancellationToken& token) = 0;
};

} // namespace qb
