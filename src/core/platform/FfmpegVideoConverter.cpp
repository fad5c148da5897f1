/*
 * Wraps the ffmpeg and ffprobe command lines: it checks a binary, reads a file's properties, finds
 * out which encoders work and runs conversions. The short calls turn a failed start, a timeout or
 * a non-zero exit into a plain "no" or an empty result. Encoder detection instead throws a
 * VideoToolException carrying the tail of the error output. Callers of encoders() meet on one
 * shared Detection record, which a detached thread fills in and a condition variable announces. A
 * conversion streams its output line by line, sending progress to the sink and the rest to a
 * bounded buffer that supplies the error text.
 */
#include "core/platform/FfmpegVideoConverter.h"

#include "core/video/FfmpegArguments.h"
#include "core/video/FfmpegEncoderList.h"
#include "core/video/FfmpegProgressReader.h"
#include "core/video/VideoEncoderChoice.h"
#include "core/video/VideoProbeParser.h"
#include "core/video/VideoToolException.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace qb {

namespace {

using namespace std::chrono_literals;

constexpr auto kVersionTimeout = 20s;
constexpr auto kProbeTimeout = 60s;
constexpr auto kEncodersTimeout = 30s;
constexpr auto kHardwareTimeout = 20s;
// Diagnostic lines kept per conversion: far more than the six the error text shows.
constexpr qsizetype kKeptLines = 200;

// An empty timeout leaves the request without a limit, which is how convert runs ffmpeg for as
// long as the encode takes.
ProcessRequest request(const QString& program, const QStringList& arguments,
                       std::optional<std::chrono::milliseconds> timeout) {
    return ProcessRequest{program, arguments, std::nullopt, timeout};
}

// The tag is searched for anywhere in the line and in either case. DiagnosticLines and tailOf
// share this test, so the buffer isn't filled with lines that the error text would drop.
bool meaningful(const QString& trimmed) {
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1String("[info]"), Qt::CaseInsensitive);
}

// What ffmpeg printed besides progress: a bounded window of the lines worth showing and
// whether any line said that the output exists. Fed from both output readers at once.
class DiagnosticLines {
public:
    void add(const QString& line) {
        const QString trimmed = line.trimmed();
        std::lock_guard lock(mutex_);
        // Tested before the filter below, so an "[info]" line can still raise the flag. Once
        // raised it stays raised, even after the line itself has left the window.
        if (!alreadyExists_ && line.contains(QLatin1String("already exists"), Qt::CaseInsensitive))
            alreadyExists_ = true;
        if (!meaningful(trimmed))
            return;
        lines_.push_back(trimmed);
        // Trimming after the push keeps at most 200 lines: the 201st pushes out the oldest.
        if (static_cast<qsizetype>(lines_.size()) > kKeptLines)
            lines_.pop_front();
    }
    bool alreadyExists() const {
        std::lock_guard lock(mutex_);
        return alreadyExists_;
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return QStringList(lines_.cbegin(), lines_.cend());
    }

private:
    // Mutable so that the const readers can lock too.
    mutable std::mutex mutex_;
    std::deque<QString> lines_;
    bool alreadyExists_ = false;
};

} // namespace

// One encoder detection, shared by every caller that waits for it. The detecting
// thread holds its own references, so it may outlive the converter.
struct FfmpegVideoConverter::Detection {
    // Guards the fields below, and is the mutex that waiters on changed must hold. Once finished
    // is true, exactly one of result and error is set and neither changes again.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::optional<VideoEncoderSupport> result;
    std::exception_ptr error;
};

FfmpegVideoConverter::FfmpegVideoConverter(std::shared_ptr<IProcessRunner> runner, FfmpegTools tools)
    : runner_(std::move(runner)), tools_(std::move(tools)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (tools_.ffmpegPath.isEmpty())
        throw ArgumentNullException(QStringLiteral("tools"));
}

FfmpegVideoConverter::~FfmpegVideoConverter() = default;

bool FfmpegVideoConverter::isFfmpeg(const std::shared_ptr<IProcessRunner>& runner, const QString& path,
                                    const CancellationToken& token) {
    if (!runner)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    ProcessResult result;
    try {
        // A program that can't be started counts as "not ffmpeg", so both start failures become
        // false instead of reaching the caller.
        result = runner->run(request(path, FfmpegArguments::versionArguments(), kVersionTimeout), token);
    } catch (const ProcessStartException&) {
        return false;
    } catch (const InvalidOperationException&) {
        // The runner's own "could not start" failure.
        return false;
    }
    if (result.timedOut || result.exitCode != 0)
        return false;
    const QString output = result.standardOutput;
    // Leading blanks or line breaks are skipped, so "\nffmpeg version ..." still matches, while a
    // program that merely mentions ffmpeg later in its output doesn't.
    qsizetype start = 0;
    while (start < output.size() && output[start].isSpace())
        ++start;
    return QStringView(output).mid(start).startsWith(QLatin1String("ffmpeg version"), Qt::CaseInsensitive);
}

QString FfmpegVideoConverter::tailOf(const QStringList& lines) {
    QStringList taken;
    // Walks backwards and prepends, so the newest lines are chosen but keep their order. With ten
    // lines of which index 8 is blank, it takes 9, 7, 6, 5, 4 and 3 and returns them from 3 to 9.
    for (qsizetype i = lines.size() - 1; i >= 0 && taken.size() < 6; --i) {
        const QString trimmed = lines[i].trimmed();
        if (meaningful(trimmed))
            taken.prepend(trimmed);
    }
    return taken.join(QLatin1Char('\n'));
}

std::optional<VideoProbe> FfmpegVideoConverter::probe(const QString& path, const CancellationToken& token) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    // Having no ffprobe gives the same empty answer as a failed probe, so callers can't tell the
    // two apart.
    if (!tools_.ffprobePath)
        return std::nullopt;
    ProcessResult result;
    try {
        result = runner_->run(
            request(*tools_.ffprobePath, FfmpegArguments::probeArguments(path), kProbeTimeout), token);
    } catch (const ProcessStartException&) {
        return std::nullopt;
    } catch (const InvalidOperationException&) {
        return std::nullopt;
    }
    if (result.timedOut || result.exitCode != 0)
        return std::nullopt;
    return VideoProbeParser::parse(result.standardOutput);
}

namespace {

VideoEncoderSupport detectEncoders(IProcessRunner& runner, const QString& ffmpeg) {
    // This run belongs to all waiting callers, so no single caller's token may stop it; the
    // timeouts are what bound each process.
    const CancellationToken never;
    ProcessResult listing;
    try {
        listing = runner.run(request(ffmpeg, FfmpegArguments::encodersArguments(), kEncodersTimeout), never);
    } catch (const ProcessStartException& e) {
        throw VideoToolException(e.message(), std::current_exception());
    } catch (const InvalidOperationException& e) {
        throw VideoToolException(e.message(), std::current_exception());
    }
    auto list = std::make_shared<const FfmpegEncoderList>(FfmpegEncoderList::parse(listing.standardOutput));
    // A clean exit with no video encoder in the listing is a failure too. The exception then makes
    // the next call to encoders() start over instead of keeping an empty list.
    if (listing.timedOut || listing.exitCode != 0 || list->video().isEmpty()) {
        QString message =
            FfmpegVideoConverter::tailOf(listing.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        // With nothing useful on standard error, the exit code is the message, for example "ffmpeg
        // -encoders: 1".
        if (message.isEmpty())
            message = QStringLiteral("ffmpeg -encoders: ") + QString::number(listing.exitCode);
        throw VideoToolException(message);
    }
    auto working = std::make_shared<QSet<QString>>();
    // Being listed only means that ffmpeg was built with the encoder; the test run shows whether
    // this machine can use it. Names that aren't listed are skipped first, which saves starting a
    // process for them.
    for (const QString& name : VideoEncoderChoice::allHardwareCandidates()) {
        if (!list->video().contains(name))
            continue;
        try {
            const ProcessResult test = runner.run(
                request(ffmpeg, FfmpegArguments::hardwareProbeArguments(name), kHardwareTimeout), never);
            if (!test.timedOut && test.exitCode == 0)
                working->insert(name);
        } catch (const ProcessStartException&) {
            // This candidate only: the next one may still start.
        } catch (const InvalidOperationException&) {
            // As above.
        }
    }
    return VideoEncoderSupport{std::move(list), std::move(working)};
}

} // namespace

VideoEncoderSupport FfmpegVideoConverter::encoders(const CancellationToken& token) {
    // A call that is already cancelled must not start a detection.
    token.throwIfCancelled();
    std::shared_ptr<Detection> detection;
    {
        std::lock_guard lock(mutex_);
        // A new detection starts when there is none yet or the last one ended without a result;
        // one still running is joined. The locks are taken in the order mutex_, then the
        // detection's own. The worker takes only the second, so the two can't deadlock.
        bool replace = !detection_;
        if (detection_) {
            std::lock_guard state(detection_->mutex);
            replace = detection_->finished && !detection_->result;
        }
        if (replace) {
            detection_ = std::make_shared<Detection>();
            // The captures are copies and leave out this, because the detached thread may still be
            // running after the converter is destroyed.
            std::thread([detection = detection_, runner = runner_, ffmpeg = tools_.ffmpegPath] {
                // Work goes into locals without the lock, so callers can join, wait or cancel
                // during the seconds it takes. The lock is held only to publish.
                std::optional<VideoEncoderSupport> result;
                std::exception_ptr error;
                try {
                    result = detectEncoders(*runner, ffmpeg);
                } catch (...) {
                    error = std::current_exception();
                }
                std::lock_guard state(detection->mutex);
                detection->result = std::move(result);
                detection->error = error;
                detection->finished = true;
                detection->changed.notify_all();
            }).detach();
        }
        detection = detection_;
    }
    // Cancellation wakes this waiter only; the detection runs on for the others.
    CancellationRegistration wake = token.onCancel([detection] {
        std::lock_guard state(detection->mutex);
        detection->changed.notify_all();
    });
    std::unique_lock state(detection->mutex);
    detection->changed.wait(state, [&] { return detection->finished || token.isCancellationRequested(); });
    // A finished detection wins over a cancellation that arrives at the same moment.
    if (!detection->finished)
        throw OperationCanceled();
    if (detection->error)
        std::rethrow_exception(detection->error);
    // Returns a copy, since other waiters and later calls read the same stored result.
    return *detection->result;
}

VideoConversionOutcome FfmpegVideoConverter::convert(const QStringList& arguments,
                                                     const FfmpegProgressSink& progress,
                                                     const CancellationToken& token) {
    FfmpegProgressReader reader;
    DiagnosticLines diagnostics;
    // Progress lines come only on standard output, one at a time; the flag is atomic
    // all the same because the error reader may run on another thread.
    std::atomic<bool> endSeen = false;
    // Guards the reader, which gathers lines into blocks. The sink is called under this lock too,
    // so its calls never overlap, and a slow sink holds up the reading of output.
    std::mutex progressMutex;
    const auto onLine = [&](const QString& line) {
        if (FfmpegProgressReader::isProgressLine(line)) {
            std::lock_guard lock(progressMutex);
            if (const std::optional<FfmpegProgress> block = reader.feed(line)) {
                if (block->isEnd)
                    endSeen = true;
                if (progress)
                    progress(*block);
            }
            return;
        }
        diagnostics.add(line);
    };
    const int exitCode =
        runner_->runStreaming(request(tools_.ffmpegPath, arguments, std::nullopt), onLine, token);
    // Read after runStreaming has returned, when the run's lines have been collected.
    const bool outputExisted = diagnostics.alreadyExists();
    VideoConversionOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.errorText = tailOf(diagnostics.lines());
    outcome.outputExisted = outputExisted;
    // All three conditions are needed: a run that exits with 0 but never reported its end block,
    // or that said the output already exists, isn't a success.
    outcome.succeeded = endSeen && exitCode == 0 && !outputExisted;
    return outcome;
}

} // namespace qb
