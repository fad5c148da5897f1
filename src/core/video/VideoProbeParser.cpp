/*
 * Reads ffprobe's JSON into a VideoProbe. parse() picks the first real video stream and the first
 * audio stream, then fills the fields through small typed getters that return an empty value or 0
 * instead of throwing when a member is missing or unusable. The getters accept numbers as well as
 * numbers written as strings, since ffprobe prints both. Stream pointers refer into the parsed
 * tree, so what is needed is copied into the probe before that tree goes away.
 */
#include "core/video/VideoProbeParser.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qb {

namespace {

using Json = nlohmann::json;

// Returns a pointer into the given object, valid as long as that object lives unchanged. A value
// that is not an object gives null as well, so callers need no type check of their own first.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> stringOf(const Json& object, const char* name) {
    const Json* value = member(object, name);
    // get_ref() below throws on a type mismatch, so the type has to be tested first.
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// An integer in text: surrounding blanks and one leading sign allowed, nothing else.
std::optional<qint64> parseInteger(const std::string& text) {
    const QString trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Text beyond the 64-bit range also clears ok and so gives nothing.
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A floating number in text: blanks, sign, decimal point and exponent; no infinities
// or NaN spelled out, which invariant parsing would also refuse.
std::optional<double> parseDouble(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (QChar c : trimmed) {
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('+') || c == QLatin1Char('-') ||
              c == QLatin1Char('e') || c == QLatin1Char('E')))
            return std::nullopt;
    }
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<qint64> integerOf(const Json& value) {
    // The unsigned case must come first: is_number_integer() is true for unsigned values too, and
    // one above the signed maximum would wrap to a negative number there.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Floating-point numbers are not converted, so 1280.0 counts as no integer.
    return std::nullopt;
}

// Gives 0 for a missing, unreadable or out-of-range member, so callers cannot tell these from a
// real 0.
int intOf(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value)
        return 0;
    if (value->is_number()) {
        const auto n = integerOf(*value);
        if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max())
            return static_cast<int>(*n);
        return 0;
    }
    if (value->is_string()) {
        const auto n = parseInteger(value->get_ref<const std::string&>());
        if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max())
            return static_cast<int>(*n);
    }
    return 0;
}

// For quantities where zero or less makes no sense, such as a bit rate: these come back empty. The
// string "128000" and the number 128000 give the same result.
std::optional<qint64> longOf(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value)
        return std::nullopt;
    std::optional<qint64> n;
    if (value->is_number())
        n = integerOf(*value);
    else if (value->is_string())
        n = parseInteger(value->get_ref<const std::string&>());
    if (n && *n > 0)
        return n;
    return std::nullopt;
}

std::optional<VideoDuration> secondsOf(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value)
        return std::nullopt;
    std::optional<double> seconds;
    if (value->is_number())
        seconds = value->get<double>();
    else if (value->is_string())
        seconds = parseDouble(QString::fromStdString(value->get_ref<const std::string&>()));
    // Written as a negated range so that NaN fails too. The upper bound of 604800 seconds, seven
    // days, also keeps the conversion to ticks far inside 64 bits.
    if (!seconds || !(*seconds > 0 && *seconds < 604800))
        return std::nullopt;
    // "75.5" becomes 755,000,000 units of 100 nanoseconds.
    return VideoDuration(static_cast<qint64>(*seconds * 10'000'000.0));
}

// ffprobe writes rates as fractions: "30000/1001" gives about 29.97. "0/0", its form for an
// unknown rate, fails the denominator check and comes back empty, which lets parse() try the next
// member. A plain number without a slash is accepted as well.
std::optional<double> rateOf(const Json& object, const char* name) {
    const std::optional<QString> text = stringOf(object, name);
    if (!text)
        return std::nullopt;
    std::optional<double> rate;
    const qsizetype slash = text->indexOf(QLatin1Char('/'));
    if (slash < 0) {
        rate = parseDouble(*text);
    } else {
        const auto numerator = parseDouble(text->left(slash));
        const auto denominator = parseDouble(text->mid(slash + 1));
        if (numerator && denominator && *denominator > 0)
            rate = *numerator / *denominator;
    }
    if (!rate || !(*rate > 0 && *rate <= 1000))
        return std::nullopt;
    return rate;
}

// ffprobe lists embedded cover art as a video stream with this flag set; without the check a music
// file with a cover would pass for a video.
bool isAttachedPicture(const Json& stream) {
    const Json* disposition = member(stream, "disposition");
    return disposition && disposition->is_object() && intOf(*disposition, "attached_pic") == 1;
}

double roundHalfEven(double value) {
    // Ties go to the even neighbour under the default rounding mode: 90.5 becomes 90.
    return std::nearbyint(value);
}

// Side data first (what current ffmpeg writes), then the older "rotate" tag.
int rotation(const Json& stream) {
    const Json* sideData = member(stream, "side_data_list");
    if (sideData && sideData->is_array()) {
        for (const Json& element : *sideData) {
            const Json* value = member(element, "rotation");
            // Side data entries of other kinds have no rotation, so the search goes on to the next
            // one.
            if (!value)
                continue;
            std::optional<double> degrees;
            if (value->is_number())
                degrees = value->get<double>();
            else if (value->is_string())
                degrees = parseDouble(QString::fromStdString(value->get_ref<const std::string&>()));
            // The limit keeps the value within int, where an out-of-range cast would be undefined.
            // An unusable value does not end the search; later entries and the tag still get their
            // turn.
            if (degrees && std::isfinite(*degrees) && std::abs(*degrees) < 1e9)
                return static_cast<int>(roundHalfEven(*degrees));
        }
    }
    const Json* tags = member(stream, "tags");
    if (tags && tags->is_object()) {
        if (const auto rotate = stringOf(*tags, "rotate")) {
            const auto n = parseInteger(rotate->toStdString());
            if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max())
                return static_cast<int>(*n);
        }
    }
    return 0;
}

} // namespace

std::optional<VideoProbe> VideoProbeParser::parse(const QString& text) {
    return parse(text.toUtf8());
}

std::optional<VideoProbe> VideoProbeParser::parse(const QByteArray& utf8) {
    if (utf8.trimmed().isEmpty())
        return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    const Json root = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    const Json* streams = member(root, "streams");
    const Json* format = member(root, "format");
    const bool hasStreams = streams && streams->is_array();
    const bool hasFormat = format && format->is_object();
    // Either part is enough: without streams the duration and total bit rate can still be filled,
    // and the other way round.
    if (!hasStreams && !hasFormat)
        return std::nullopt;

    const Json* video = nullptr;
    const Json* audio = nullptr;
    if (hasStreams) {
        for (const Json& stream : *streams) {
            const std::optional<QString> type = stringOf(stream, "codec_type");
            if (!type)
                continue;
            // The first match of each kind wins; later streams such as a second audio track are
            // ignored.
            if (!video && *type == QLatin1String("video") && !isAttachedPicture(stream))
                video = &stream;
            else if (!audio && *type == QLatin1String("audio"))
                audio = &stream;
        }
    }

    VideoProbe probe;
    probe.fromFfprobe = true;
    if (hasFormat)
        probe.duration = secondsOf(*format, "duration");
    // The container's duration comes first; the stream's own value is used when that is missing or
    // out of range.
    if (!probe.duration && video)
        probe.duration = secondsOf(*video, "duration");
    if (video) {
        int w = intOf(*video, "width");
        int h = intOf(*video, "height");
        const int r = rotation(*video);
        // The remainder keeps its sign, so 90, 270, -90 and 450 all end at 90 in magnitude and
        // exchange the sides, while 0 and 180 leave them. 1920x1080 with -90 becomes 1080x1920.
        if (std::abs(r % 180) == 90)
            std::swap(w, h);
        // A negative size is treated as unknown, which is 0.
        probe.width = std::max(w, 0);
        probe.height = std::max(h, 0);
        // The average rate is preferred.
        probe.frameRate = rateOf(*video, "avg_frame_rate");
        if (!probe.frameRate)
            probe.frameRate = rateOf(*video, "r_frame_rate");
        probe.videoCodec = stringOf(*video, "codec_name");
    }
    if (audio) {
        probe.audioCodec = stringOf(*audio, "codec_name");
        probe.audioBitRate = longOf(*audio, "bit_rate");
    }
    // This is the rate of the whole file, not of the video stream.
    if (hasFormat)
        probe.bitRate = longOf(*format, "bit_rate");
    // Set from the streams found, so hasVideo can be true while size and codec are unknown.
    probe.hasVideo = video != nullptr;
    probe.hasAudio = audio != nullptr;
    return probe;
}

} // namespace qb
