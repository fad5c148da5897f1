#pragma once

namespace qb {

// Output containers; M4a and Mp3 hold audio only.
enum class VideoContainer { Mp4 = 0, Mov = 1, Mkv = 2, WebM = 3, M4a = 4, Mp3 = 5 };

// Output video codecs; Copy keeps the source video stream as it is.
enum class VideoCodec { H264 = 0, Hevc = 1, Vp9 = 2, Av1 = 3, Copy = 4 };

// Output audio; None leaves the output without sound.
enum class AudioCodec { Copy = 0, Aac = 1, Opus = 2, Mp3 = 3, None = 4 };

enum class VideoQualityMode { ConstantQuality = 0, Bitrate = 1 };

} // namespace qb
