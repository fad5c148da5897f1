/*
 * Reads the text printed by "ffmpeg -encoders" into two sets of names, one for video and one for
 * audio. parse skips the legend, splits each later line into flags, name and description, and
 * files the name by its first flag letter. Lines of another shape are passed over, so unexpected
 * text yields fewer names, not an error.
 */
#include "core/video/FfmpegEncoderList.h"

#include "core/Exception.h"

#include <QStringView>

namespace qb {

namespace {

// Up to max runs of non-blank text; the last one keeps whatever follows it.
QList<QStringView> words(QStringView line, int max) {
    // The parts are views into the line, so the caller must keep its text alive while using them.
    QList<QStringView> parts;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && parts.size() < max) {
        while (i < n && line[i].isSpace())
            ++i;
        if (i == n)
            break;
        qsizetype end = i;
        // The last part takes the rest of the line: with max 3, "V....D libx264 H.264 encoder"
        // ends in "H.264 encoder".
        if (parts.size() == max - 1) {
            end = n;
        } else {
            while (end < n && !line[end].isSpace())
                ++end;
        }
        parts << line.mid(i, end - i).trimmed();
        i = end;
    }
    return parts;
}

} // namespace

FfmpegEncoderList::FfmpegEncoderList(const QStringList& video, const QStringList& audio)
    : video_(video.cbegin(), video.cend()), audio_(audio.cbegin(), audio.cend()) {}

FfmpegEncoderList FfmpegEncoderList::parse(const QString& output) {
    if (output.isNull())
        throw ArgumentNullException(QStringLiteral("output"));
    const QStringList lines = output.split(QLatin1Char('\n'));
    // If no dashed line is found this stays 0 and the whole output is scanned.
    qsizetype start = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.size() >= 6 && trimmed.startsWith(QLatin1String("------"))) {
            start = i + 1;
            break;
        }
    }
    FfmpegEncoderList list;
    for (qsizetype i = start; i < lines.size(); ++i) {
        // Flags, name and description: only the first two words matter.
        const QList<QStringView> parts = words(lines[i], 3);
        if (parts.size() < 2)
            continue;
        const QStringView flags = parts[0];
        const QStringView name = parts[1];
        // Legend lines such as "V..... = Video" also have six flags, so the "=" tells them apart
        // when no dashed line was found.
        if (flags.size() != 6 || name == QLatin1String("="))
            continue;
        // Other types, such as subtitle encoders marked "S", are dropped.
        if (flags.front() == QLatin1Char('V'))
            list.video_.insert(name.toString());
        else if (flags.front() == QLatin1Char('A'))
            list.audio_.insert(name.toString());
    }
    return list;
}

const std::shared_ptr<const FfmpegEncoderList>& FfmpegEncoderList::empty() {
    // Created on the first call and then shared by all callers, which is sound because the list is
    // const.
    static const std::shared_ptr<const FfmpegEncoderList> instance =
        std::make_shared<const FfmpegEncoderList>();
    return instance;
}

} // namespace qb
