/*
 * Runs the actions of a dialog that helps a user install or locate ffmpeg. Checking again and
 * testing a picked program follow one pattern: set busy, show a checking status, await the
 * injected callback, then either store the tools and ask to close or say that none were found, and
 * finally clear busy. The busy flag keeps these two from overlapping; copying a command does not
 * use it. Views learn of changes through propertyChanged, which carries the property's name.
 */
#include "app/viewmodels/FfmpegMissingViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

QString FfmpegInstallStep::toString() const {
    // One arg call with all five values fills the placeholders together, so a %1 inside a
    // translated text is not replaced in turn.
    return QStringLiteral(
               "FfmpegInstallStep { Text = %1, Command = %2, Note = %3, HasCommand = %4, HasNote = %5 }")
        .arg(text, command, note, hasCommand() ? QStringLiteral("True") : QStringLiteral("False"),
             hasNote() ? QStringLiteral("True") : QStringLiteral("False"));
}

FfmpegMissingViewModel::FfmpegMissingViewModel(FfmpegPlatform platform, Recheck recheck,
                                               TryProgram tryProgram, CopyToClipboard copyToClipboard,
                                               QObject* parent)
    : QObject(parent), platform_(platform), recheck_(std::move(recheck)), tryProgram_(std::move(tryProgram)),
      copyToClipboard_(std::move(copyToClipboard)) {
    if (!recheck_)
        throw ArgumentNullException(QStringLiteral("recheck"));
    if (!tryProgram_)
        throw ArgumentNullException(QStringLiteral("tryProgram"));
    if (!copyToClipboard_)
        throw ArgumentNullException(QStringLiteral("copyToClipboard"));
    steps_ = stepsFor(platform_);
}

QList<FfmpegInstallStep> FfmpegMissingViewModel::stepsFor(FfmpegPlatform platform) {
    switch (platform) {
    case FfmpegPlatform::MacOs:
        // The first step has no command, so hasCommand is false for it and only its text says what
        // to do.
        return {
            {loc("dialog.ffmpeg_missing.macos_brew"), QString(), QString()},
            {loc("dialog.ffmpeg_missing.macos_command"), QStringLiteral("brew install ffmpeg"), QString()}};
    case FfmpegPlatform::Windows:
        return {{loc("dialog.ffmpeg_missing.windows_command"),
                 QStringLiteral("winget install --id ") + FfmpegLocator::windowsPackageId() +
                     QStringLiteral(" -e"),
                 loc("dialog.ffmpeg_missing.windows_note")}};
    default:
        return {
            {loc("dialog.ffmpeg_missing.linux_debian"), QStringLiteral("sudo apt install ffmpeg"), QString()},
            {loc("dialog.ffmpeg_missing.linux_fedora"), QStringLiteral("sudo dnf install ffmpeg-free"),
             loc("dialog.ffmpeg_missing.linux_fedora_note")}};
    }
}

QStringList FfmpegMissingViewModel::linksFor(FfmpegPlatform platform) {
    // The install steps for this platform use brew, so its page comes first.
    if (platform == FfmpegPlatform::MacOs)
        return {QString::fromLatin1(homebrewHomePage), QString::fromLatin1(ffmpegDownloadPage)};
    return {QString::fromLatin1(ffmpegDownloadPage)};
}

void FfmpegMissingViewModel::setStatus(const QString& value) {
    if (statusText_ == value)
        return;
    statusText_ = value;
    Q_EMIT propertyChanged(QStringLiteral("statusText"));
}

void FfmpegMissingViewModel::setBusy(bool value) {
    if (isBusy_ == value)
        return;
    isBusy_ = value;
    Q_EMIT propertyChanged(QStringLiteral("isBusy"));
    // isIdle is derived from the same flag and has no setter, so its change must be announced here
    // too.
    Q_EMIT propertyChanged(QStringLiteral("isIdle"));
}

void FfmpegMissingViewModel::found(const FfmpegTools& tools) {
    // Stored before closeRequested, so that a listener can already read foundTools while it
    // closes.
    foundTools_ = tools;
    setStatus(QStringLiteral(""));
    Q_EMIT closeRequested();
}

Task<void> FfmpegMissingViewModel::recheckAsync() {
    if (isBusy_)
        co_return;
    setBusy(true);
    setStatus(loc("dialog.ffmpeg_missing.checking"));
    std::exception_ptr failure;
    std::optional<FfmpegTools> tools;
    try {
        auto checking = recheck_(CancellationToken::none());
        tools = co_await std::move(checking);
    } catch (...) {
        // While the scope is stopping, the error leaves at once, with no further status or busy
        // signal sent.
        if (TaskScope::isStopping())
            throw;
        // Kept until setBusy(false) has run, so a failed callback does not leave the dialog busy;
        // the error is then rethrown to the caller.
        failure = std::current_exception();
    }
    if (!failure) {
        if (tools)
            found(*tools);
        else
            setStatus(loc("dialog.ffmpeg_missing.still_missing"));
    }
    setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> FfmpegMissingViewModel::pickProgramAsync(IFileOpenDialog* dialog) {
    if (!dialog)
        throw ArgumentNullException(QStringLiteral("dialog"));
    if (isBusy_)
        co_return;
    auto picking = dialog->pickAsync(loc("dialog.ffmpeg_missing.pick_title"), QString(),
                                     loc("dialog.ffmpeg_missing.pick_filter"));
    const std::optional<QString> path = co_await std::move(picking);
    // No path or a blank one leaves the status as it was. Trimming serves only this test: the path
    // itself is passed on unchanged.
    if (!path || path->trimmed().isEmpty())
        co_return;
    // The picker let other clicks through while it was open.
    if (isBusy_)
        co_return;
    setBusy(true);
    setStatus(loc("dialog.ffmpeg_missing.checking"));
    std::exception_ptr failure;
    std::optional<FfmpegTools> tools;
    try {
        auto trying = tryProgram_(*path, CancellationToken::none());
        tools = co_await std::move(trying);
    } catch (...) {
        if (TaskScope::isStopping())
            throw;
        failure = std::current_exception();
    }
    if (!failure) {
        if (tools)
            found(*tools);
        else
            setStatus(loc("dialog.ffmpeg_missing.not_ffmpeg", {{QStringLiteral("path"), *path}}));
    }
    setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> FfmpegMissingViewModel::copyCommandAsync(QString command) {
    // Null is refused, but an empty string that is not null is passed on to the clipboard
    // callback.
    if (command.isNull())
        throw ArgumentNullException(QStringLiteral("command"));
    auto copying = copyToClipboard_(command);
    co_await std::move(copying);
    setStatus(loc("dialog.ffmpeg_missing.copied"));
}

void FfmpegMissingViewModel::retranslate() {
    // The steps hold finished translations, so they have to be built again after a language
    // change; the links contain no translated text.
    steps_ = stepsFor(platform_);
    Q_EMIT propertyChanged(QStringLiteral("steps"));
}

} // namespace qb
