/*
 * Drives xorriso to list drives, inspect a medium and burn to it. A burn is a fixed chain: inspect
 * the medium, measure the image in a run of its own, check the size against the medium, then start
 * the writing run and follow its lines. The state found by the inspection picks the device option
 * for both the measuring and the writing run, so the two describe the same session. The short runs
 * join both output streams before parsing, while the writing run is parsed line by line under a
 * lock.
 */
#include "core/burning/XorrisoDiscBurner.h"

#include "core/burning/DiscBurners.h"
#include "core/burning/DiscCapacity.h"
#include "core/burning/DiscImageSize.h"
#include "core/burning/DrutilOutput.h"
#include "core/burning/XorrisoOutput.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/platform/IProcessRunner.h"

#include <cfenv>
#include <cmath>
#include <mutex>

namespace qb {

namespace {

// Limits the short runs only; the writing run is started without a time-out and is ended early
// through the token.
constexpr std::chrono::seconds toolTimeout{300};

// Each -map takes a path on disk and its place in the image, so "/home/a/docs" becomes "/docs".
// Measuring and burning share this list, which keeps the measured tree equal to the written one.
QStringList sourceMaps(const DiscBurnRequest& request) {
    QStringList arguments;
    for (const QString& source : request.sourcePaths)
        arguments << QStringLiteral("-map") << source << XorrisoDiscBurner::rootNameOf(source);
    return arguments;
}

// Must stay in front: -no_rc works only as the first argument, and xorriso carries out its
// commands in order, so patterns have to be off before the first path appears.
QStringList commonHead() {
    return {QStringLiteral("-no_rc"), QStringLiteral("-disk_pattern"), QStringLiteral("off"),
            QStringLiteral("-iso_rr_pattern"), QStringLiteral("off")};
}

// An empty sink is allowed and makes this do nothing. A percent or imageBytes of -1 means that the
// value is not known.
void report(const ProgressSink<DiscBurnProgress>& progress, DiscBurnStage stage, int percent,
            std::optional<QString> line, qint64 imageBytes) {
    if (progress)
        progress(DiscBurnProgress{stage, percent, std::move(line), imageBytes});
}

// The sizes of the sources as the estimate counts them, for a measurement that gave none.
qint64 estimateSources(const QStringList& sources, const CancellationToken& token) {
    LocalFileSystem fileSystem;
    QList<FileEntry> entries;
    for (const QString& source : sources)
        entries << fileSystem.stat(source, token);
    return DiscImageSize::estimate(fileSystem, entries, {}, token).imageBytes;
}

} // namespace

// A missing runner is refused here, so the methods use runner_ without checking it again.
XorrisoDiscBurner::XorrisoDiscBurner(std::shared_ptr<IProcessRunner> runner, QString program)
    : runner_(std::move(runner)), program_(std::move(program)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
}

// "/home/a/docs//" gives "/docs", and so does a bare "docs". The loop leaves a lone "/" standing,
// which maps to the image root itself.
QString XorrisoDiscBurner::rootNameOf(const QString& sourcePath) {
    QString path = sourcePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QLatin1Char('/') + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Only a failed start is translated. A non-zero exit code comes back in the result, for the caller
// to judge.
ProcessResult XorrisoDiscBurner::run(const QStringList& arguments, const CancellationToken& token) {
    try {
        return runner_->run(ProcessRequest{program_, arguments, std::nullopt, toolTimeout}, token);
    } catch (const ProcessStartException&) {
        throw DiscBurners::toolMissing(QStringLiteral("xorriso"));
    }
}

QList<DiscDrive> XorrisoDiscBurner::listDrives(const CancellationToken& token) {
    const ProcessResult result = run({QStringLiteral("-no_rc"), QStringLiteral("-devices")}, token);
    // The line break keeps the last line of one stream from running into the first line of the
    // other.
    return XorrisoOutput::parseDrives(result.standardOutput + QLatin1Char('\n') + result.standardError);
}

DiscMedia XorrisoDiscBurner::inspectMedia(const DiscDrive& drive, const CancellationToken& token) {
    if (drive.id.isEmpty())
        throw ArgumentNullException(QStringLiteral("drive"));
    const ProcessResult result =
        run({QStringLiteral("-no_rc"), QStringLiteral("-outdev"), drive.id, QStringLiteral("-toc"),
             QStringLiteral("-list_speeds"), QStringLiteral("-tell_media_space")},
            token);
    return XorrisoOutput::parseMedia(result.standardOutput + QLatin1Char('\n') + result.standardError);
}

// Device, label, Joliet setting and sources must match burnArguments, or the measured size would
// belong to a different image. -print_size follows the maps because it counts what has been added
// by then.
QStringList XorrisoDiscBurner::measureArguments(const DiscBurnRequest& request, bool appendable) {
    QStringList arguments = commonHead();
    arguments << (appendable ? QStringLiteral("-dev") : QStringLiteral("-outdev")) << request.drive.id
              << QStringLiteral("-volid") << request.label << QStringLiteral("-joliet")
              << QStringLiteral("on");
    arguments << sourceMaps(request);
    arguments << QStringLiteral("-print_size") << QStringLiteral("-rollback_end");
    return arguments;
}

// The arguments are a script that runs in order: settings first, then the sources, the commit, the
// checks and the eject. Moving one across another changes what it applies to.
QStringList XorrisoDiscBurner::burnArguments(const DiscBurnRequest& request, bool appendable) {
    QStringList arguments = commonHead();
    arguments << QStringLiteral("-abort_on") << QStringLiteral("FAILURE") << QStringLiteral("-report_about")
              << QStringLiteral("UPDATE");
    // Checksums have to be switched on before the commit, so that they are recorded for the check
    // that follows it.
    if (request.verify)
        arguments << QStringLiteral("-md5") << QStringLiteral("on");
    arguments << (appendable ? QStringLiteral("-dev") : QStringLiteral("-outdev")) << request.drive.id
              << QStringLiteral("-volid") << request.label << QStringLiteral("-joliet")
              << QStringLiteral("on");
    // The "k" makes the number kilobytes per second, as in "5540k". Without a chosen speed the
    // option is left out.
    if (request.speed)
        arguments << QStringLiteral("-speed")
                  << QString::number(request.speed->kilobytesPerSecond) + QLatin1Char('k');
    arguments << sourceMaps(request);
    arguments << QStringLiteral("-commit");
    if (request.verify) {
        // One check for each source, at the path it was mapped to; "--" closes the path list.
        // SORRY ranks below the FAILURE given to -abort_on, so a mismatch in one source does not
        // keep the next from being checked.
        for (const QString& source : request.sourcePaths)
            arguments << QStringLiteral("-check_md5_r") << QStringLiteral("SORRY") << rootNameOf(source)
                      << QStringLiteral("--");
    }
    // Last, because the checks above still need the disc in the drive.
    if (request.eject)
        arguments << QStringLiteral("-eject") << QStringLiteral("all");
    return arguments;
}

void XorrisoDiscBurner::burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
                             const CancellationToken& token) {
    if (request.drive.id.isEmpty())
        throw ArgumentNullException(QStringLiteral("request"));
    report(progress, DiscBurnStage::Preparing, -1, std::nullopt, -1);
    token.throwIfCancelled();

    // Inspected anew, because the disc may have been changed since the caller last looked.
    const DiscMedia media = inspectMedia(request.drive, token);
    const bool appendable = media.state == DiscMediaState::Appendable;

    const ProcessResult measured = run(measureArguments(request, appendable), token);
    const QString answer = measured.standardOutput + QLatin1Char('\n') + measured.standardError;
    const std::optional<qint64> measuredBytes = XorrisoOutput::parseImageBytes(answer);
    // A run that gave no size says nothing about the fit: the estimate decides then.
    const qint64 bytes = measuredBytes ? *measuredBytes : estimateSources(request.sourcePaths, token);
    // Only for the message: the last line that starts with "Image size" is shown, or "-" if there
    // is none. The number itself comes from parseImageBytes.
    QString sizeLine;
    for (const QString& line : answer.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1String("Image size")))
            sizeLine = line.trimmed();
    report(progress, DiscBurnStage::Preparing, -1,
           QStringLiteral("xorriso -print_size: ") + (sizeLine.isEmpty() ? QStringLiteral("-") : sizeLine),
           bytes);

    // The last gate before anything is written. Each verdict except Fits throws, and a busy medium
    // is reported as NotWritable.
    const DiscCapacityCheck check = DiscCapacity::check(bytes, media);
    switch (check.verdict) {
    case DiscCapacityVerdict::NoMedia:
        throw DiscBurnException::ofKind(DiscBurnErrorKind::NoMedia);
    case DiscCapacityVerdict::Busy:
    case DiscCapacityVerdict::NotWritable:
        throw DiscBurnException::ofKind(DiscBurnErrorKind::NotWritable);
    case DiscCapacityVerdict::TooLarge:
        throw DiscBurners::tooLarge(check.requiredBytes, check.freeBytes);
    case DiscCapacityVerdict::Fits:
        break;
    }

    const QStringList arguments = burnArguments(request, appendable);
    // Joined with blanks for reading only, without quoting; the process gets the list itself, so
    // paths with blanks stay whole.
    report(progress, DiscBurnStage::Preparing, -1,
           QStringLiteral("$ xorriso ") + arguments.join(QLatin1Char(' ')), -1);

    // Guards lines, output and finishingSeen while lines come in. It is also held during the call
    // to the sink, which keeps reports in order but means that a slow sink holds up the next line.
    std::mutex mutex;
    QStringList lines;
    XorrisoBurnOutput output;
    bool finishingSeen = false;
    int exitCode = 0;
    try {
        exitCode = runner_->runStreaming(
            ProcessRequest{program_, arguments, std::nullopt, std::nullopt},
            [&](const QString& line) {
                std::lock_guard lock(mutex);
                // The cleaned text is kept for the failure message, while the parser is given the
                // raw line.
                lines << DrutilBurnOutput::clean(line);
                if (const std::optional<DiscBurnProgress> step = output.feed(line)) {
                    finishingSeen = finishingSeen || step->stage == DiscBurnStage::Finishing;
                    if (progress)
                        progress(*step);
                }
            },
            token);
    } catch (const ProcessStartException&) {
        throw DiscBurners::toolMissing(QStringLiteral("xorriso"));
    }
    // The last three lines become the message; if they are empty, a translated text names the tool
    // and the exit code.
    if (exitCode != 0) {
        const QString tail = DiscBurners::tailOf(lines, 3);
        throw DiscBurnException(DiscBurnErrorKind::Failed,
                                tail.isEmpty()
                                    ? Loc::tr(QStringLiteral("error.tool_exit_code"),
                                              {{QStringLiteral("tool"), QStringLiteral("xorriso")},
                                               {QStringLiteral("code"), QString::number(exitCode)}})
                                    : tail);
    }
    // Reached only after exit code 0. If no line led to a Finishing report, one is sent here with
    // 100 percent, so that a successful burn does not end on an earlier stage.
    if (!finishingSeen)
        report(progress, DiscBurnStage::Finishing, 100, std::nullopt, -1);
}

} // namespace qb
