#pragma once

#include "core/Exception.h"
#include "core/video/FfmpegEncoderList.h"
#include "core/video/IVideoConverter.h"
#include "core/video/VideoToolException.h"

#include <QProcess>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qb::test {

// A converter whose answers the test sets. While held, the probe waits until the test
// releases it or the caller's token is cancelled.
class FakeVideoConverter : public IVideoConverter {
public:
    // These fields are read without coordination with the test thread beyond the probe's lock, so
    // set them before the work that reads them begins.
    std::optional<VideoProbe> probeResult;
    VideoEncoderSupport support = VideoEncoderSupport::none();
    std::optional<QString> encodersError;
    // Atomic because the count goes up before the lock is taken, possibly on a worker thread.
    std::atomic<int> probes{0};

    // Cancelling a token does not signal the condition variable, so the wait wakes every 5 ms to
    // look at it. Cancellation wins over the answer: the token is checked again after the loop,
    // even when release() ended the wait.
    std::optional<VideoProbe> probe(const QString&, const CancellationToken& token) override {
        ++probes;
        std::unique_lock lock(mutex_);
        while (held_ && !token.isCancellationRequested())
            released_.wait_for(lock, std::chrono::milliseconds(5));
        token.throwIfCancelled();
        return probeResult;
    }
    // Not affected by hold(). Cancellation is checked first, then the scripted error, then the
    // support is returned.
    VideoEncoderSupport encoders(const CancellationToken& token) override {
        token.throwIfCancelled();
        if (encodersError)
            throw VideoToolException(*encodersError);
        return support;
    }
    VideoConversionOutcome convert(const QStringList&, const FfmpegProgressSink&,
                                   const CancellationToken&) override {
        return {};
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The lock is dropped before notifying, so a woken probe can take the mutex at once.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// With the default empty set, no hardware encoder counts as working. The lists are shared and
// constant, so copies of the result are cheap and cannot change one another.
inline VideoEncoderSupport encoderSupport(const QStringList& video, const QStringList& audio,
                                          const QSet<QString>& working = {}) {
    VideoEncoderSupport support;
    support.encoders = std::make_shared<const FfmpegEncoderList>(video, audio);
    support.workingHardware = std::make_shared<const QSet<QString>>(working);
    return support;
}

// What Debian's ffmpeg offers, as far as the dialogs care.
inline VideoEncoderSupport debianSupport() {
    return encoderSupport({"libx264", "libx265", "libvpx-vp9", "libaom-av1", "libsvtav1"},
                          {"aac", "libopus", "libmp3lame"});
}

// Describes a 10-second H.264 clip at 25 frames per second. No bit rate is set here; tests that
// need one add it. The ffprobe mark makes a missing audio track count as a fact.
inline VideoProbe ffprobeAnswer(int width, int height, bool audio = true) {
    VideoProbe probe;
    probe.width = width;
    probe.height = height;
    probe.duration = std::chrono::seconds(10);
    probe.frameRate = 25;
    probe.videoCodec = QStringLiteral("h264");
    if (audio)
        probe.audioCodec = QStringLiteral("aac");
    probe.hasVideo = true;
    probe.hasAudio = audio;
    probe.fromFfprobe = true;
    return probe;
}

// Makes a short clip with ffmpeg's lavfi sources; false when ffmpeg failed.
inline bool makeClip(const QString& path, const QString& size, int seconds = 1, bool audio = true) {
    QStringList arguments{"-hide_banner", "-loglevel", "error",
                          "-nostdin",     "-y",        "-f",
                          "lavfi",        "-i",        QStringLiteral("testsrc2=size=%1:rate=25").arg(size)};
    if (audio)
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << "sine";
    // The test sources have no end of their own, so -t is what stops the encoding. It comes after
    // the inputs and therefore limits the output, covering picture and sound alike.
    arguments << "-t" << QString::number(seconds) << "-c:v"
              << "libx264"
              << "-preset"
              << "ultrafast"
              << "-pix_fmt"
              << "yuv420p";
    if (audio)
        arguments << "-c:a"
                  << "aac";
    arguments << path;
    QProcess process;
    process.start(QStringLiteral("/usr/bin/ffmpeg"), arguments);
    // waitForFinished() is also false when the program could not be started or took longer than
    // two minutes. The exit code means something only after a normal exit, so that is checked
    // first.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace qb::test
