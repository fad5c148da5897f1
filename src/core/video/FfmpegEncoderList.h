#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace qb {

// The video and audio encoders one ffmpeg build offers, read from its "-encoders"
// listing. Names compare exactly; immutable once built.
class FfmpegEncoderList {
public:
    FfmpegEncoderList() = default;
    FfmpegEncoderList(const QStringList& video, const QStringList& audio);

    // Lines after the "------" rule (or every line when there is none) whose first word
    // is six flag characters: "V..." adds a video encoder, "A..." an audio one.
    static FfmpegEncoderList parse(const QString& output);
    // One shared list with both sets empty.
    static const std::shared_ptr<const FfmpegEncoderList>& empty();

    const QSet<QString>& video() const { return video_; }
    const QSet<QString>& audio() const { return audio_; }

private:
    QSet<QString> video_;
    QSet<QString> audio_;
};

} // namespace qb
