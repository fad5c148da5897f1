/*
 * Turns the lines of ffmpeg's progress output into progress records. feed() splits a line at its
 * first "=", stores time and speed in the members as they pass, and builds a record only when the
 * "progress" line closes the block; clear() then resets the members for the next one. Times are
 * counted in 100-nanosecond ticks, so microseconds are multiplied by ten. An unreadable value is
 * passed over without failing the block.
 */
#include "core/video/FfmpegProgressReader.h"

#include "core/Exception.h"

#include <cmath>
#include <limits>

namespace qb {

namespace {

// Keys compare exactly, case included. feed() uses just a few of these; the rest are listed so
// that isProgressLine() recognises them as progress output.
bool isKnownKey(QStringView key) {
    static const char* const keys[] = {"frame",       "fps",         "bitrate",  "total_size",
                                       "out_time_us", "out_time_ms", "out_time", "dup_frames",
                                       "drop_frames", "speed",       "progress"};
    for (const char* known : keys) {
        if (key == QLatin1String(known))
            return true;
    }
    return key.startsWith(QLatin1String("stream_"));
}

std::optional<qint64> parseInteger(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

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
    return ok ? std::optional(value) : std::nullopt;
}

// "[-]hh:mm:ss[.fraction]" as ffmpeg prints out_time; hours may pass 23 in long runs.
// The fraction keeps at most seven digits (100-ns ticks).
std::optional<VideoDuration> parseClock(const QString& text) {
    QStringView rest = QStringView(text).trimmed();
    bool negative = false;
    if (rest.startsWith(QLatin1Char('-'))) {
        negative = true;
        rest = rest.mid(1);
    }
    const QList<QStringView> parts = rest.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    // Bare ASCII digits only, so a sign inside a part, as in "00:-1:00", is refused; toLongLong()
    // alone would accept it.
    const auto digits = [](QStringView part) {
        if (part.isEmpty())
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        return true;
    };
    QStringView secondsPart = parts[2];
    QStringView fractionPart;
    if (const qsizetype dot = secondsPart.indexOf(QLatin1Char('.')); dot >= 0) {
        fractionPart = secondsPart.mid(dot + 1);
        secondsPart = secondsPart.left(dot);
        // A dot needs one to seven digits after it; longer fractions are refused, not cut.
        if (!digits(fractionPart) || fractionPart.size() > 7)
            return std::nullopt;
    }
    if (!digits(parts[0]) || !digits(parts[1]) || !digits(secondsPart) || parts[0].size() > 9)
        return std::nullopt;
    const qint64 hours = parts[0].toLongLong();
    const qint64 minutes = parts[1].toLongLong();
    const qint64 seconds = secondsPart.toLongLong();
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    qint64 ticks = ((hours * 60 + minutes) * 60 + seconds) * 10'000'000;
    if (!fractionPart.isEmpty()) {
        qint64 fraction = fractionPart.toLongLong();
        // Pads the fraction to seven digits. "00:01:02.5" has 620,000,000 ticks for its 62
        // seconds, and the 5 grows to 5,000,000, which makes 625,000,000.
        for (qsizetype i = fractionPart.size(); i < 7; ++i)
            fraction *= 10;
        ticks += fraction;
    }
    return VideoDuration(negative ? -ticks : ticks);
}

} // namespace

bool FfmpegProgressReader::isProgressLine(const QString& line) {
    if (line.isNull())
        throw ArgumentNullException(QStringLiteral("line"));
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    return isKnownKey(QStringView(line).left(equals).trimmed());
}

std::optional<FfmpegProgress> FfmpegProgressReader::feed(const QString& line) {
    if (line.isNull())
        throw ArgumentNullException(QStringLiteral("line"));
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();
    if (key == QLatin1String("out_time_us") || key == QLatin1String("out_time_ms")) {
        // Both keys carry microseconds; the "_ms" one is a misnomer kept by ffmpeg.
        const auto micros = parseInteger(value);
        // The limit keeps the multiplication by ten inside 64 bits. out_time_us replaces a time
        // already stored, while out_time_ms only fills a gap; 1500000 becomes 15,000,000 ticks, or
        // 1.5 seconds.
        if (micros && *micros >= 0 && *micros <= std::numeric_limits<qint64>::max() / 10 &&
            (key == QLatin1String("out_time_us") || !outTimeKnown_)) {
            outTime_ = VideoDuration(*micros * 10);
            outTimeKnown_ = true;
        }
        return std::nullopt;
    }
    if (key == QLatin1String("out_time")) {
        // The clock text is used only while the block has no time yet. Negative clocks parse but
        // are dropped here.
        if (outTimeKnown_)
            return std::nullopt;
        const auto clock = parseClock(value);
        if (clock && clock->count() >= 0) {
            outTime_ = *clock;
            outTimeKnown_ = true;
        }
        return std::nullopt;
    }
    if (key == QLatin1String("speed")) {
        QString number = value;
        if (number.endsWith(QLatin1Char('x')))
            number = number.chopped(1).trimmed();
        const auto parsed = parseDouble(number);
        // "1.5x" gives 1.5. Zero, a negative number or "N/A" marks the speed unknown, even if an
        // earlier line of the block had set it.
        speedKnown_ = parsed && *parsed > 0;
        speed_ = parsed.value_or(0);
        return std::nullopt;
    }
    if (key == QLatin1String("progress")) {
        // The record is filled before clear() wipes the members. It is returned even when time and
        // speed are unknown, and isEnd is set by the exact value "end" alone.
        FfmpegProgress progress;
        if (outTimeKnown_)
            progress.outTime = outTime_;
        if (speedKnown_)
            progress.speed = speed_;
        progress.isEnd = value == QLatin1String("end");
        clear();
        return progress;
    }
    return std::nullopt;
}

void FfmpegProgressReader::clear() {
    outTimeKnown_ = false;
    outTime_ = VideoDuration(0);
    speedKnown_ = false;
    speed_ = 0;
}

} // namespace qb
