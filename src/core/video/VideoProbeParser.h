#pragma once

#include "core/video/VideoRecords.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// Condenses the JSON that ffprobe prints ("-show_format -show_streams") into one
// VideoProbe. Lenient by design: a member that is missing, of the wrong type or out of
// range stays empty; only text that is not a JSON object at all gives nothing.
class VideoProbeParser {
public:
    static std::optional<VideoProbe> parse(const QString& text);
    static std::optional<VideoProbe> parse(const QByteArray& utf8);
};

} // namespace qb
