#pragma once

#include "app/viewmodels/IFileOpenDialog.h"
#include "core/CancellationToken.h"
#include "core/video/FfmpegLocator.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// One instruction of the install help: what to do, the command to type (may be empty)
// and a remark (may be empty).
struct FfmpegInstallStep {
    QString text;
    QString command;
    QString note;

    bool hasCommand() const { return !command.isEmpty(); }
    bool hasNote() const { return !note.isEmpty(); }
    bool operator==(const FfmpegInstallStep&) const = default;
    QString toString() const;
};

// The help shown when no ffmpeg was found: how to install it on this kind of system,
// "Check Again" after installing, or a program picked by hand. The searching and the
// testing of a picked file are the caller's (they run on worker threads and store the
// setting); this model only sequences them, one at a time, and asks to close once tools
// were found. Errors of the callbacks end the action's task and are not caught.
class FfmpegMissingViewModel final : public QObject {
    Q_OBJECT

public:
    using Recheck = std::function<Task<std::optional<FfmpegTools>>(CancellationToken)>;
    using TryProgram = std::function<Task<std::optional<FfmpegTools>>(QString, CancellationToken)>;
    using CopyToClipboard = std::function<Task<void>(QString)>;

    static constexpr const char* ffmpegDownloadPage = "https://ffmpeg.org/download.html";
    static constexpr const char* homebrewHomePage = "https://brew.sh/";

    // Missing callbacks: argument errors naming "recheck", "tryProgram" and
    // "copyToClipboard". A platform value outside the enum counts as Linux.
    FfmpegMissingViewModel(FfmpegPlatform platform, Recheck recheck, TryProgram tryProgram,
                           CopyToClipboard copyToClipboard, QObject* parent = nullptr);

    static QList<FfmpegInstallStep> stepsFor(FfmpegPlatform platform);
    static QStringList linksFor(FfmpegPlatform platform);

    FfmpegPlatform platform() const { return platform_; }
    const QList<FfmpegInstallStep>& steps() const { return steps_; }
    QStringList links() const { return linksFor(platform_); }
    const QString& statusText() const { return statusText_; }
    bool isBusy() const { return isBusy_; }
    bool isIdle() const { return !isBusy_; }
    const std::optional<FfmpegTools>& foundTools() const { return foundTools_; }

    Task<void> recheckAsync();
    // A null dialog is an argument error naming "dialog".
    Task<void> pickProgramAsync(IFileOpenDialog* dialog);
    // A null command is an argument error naming "command".
    Task<void> copyCommandAsync(QString command);
    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);
    void closeRequested();

private:
    void setStatus(const QString& value);
    void setBusy(bool value);
    void found(const FfmpegTools& tools);

    FfmpegPlatform platform_;
    Recheck recheck_;
    TryProgram tryProgram_;
    CopyToClipboard copyToClipboard_;
    QList<FfmpegInstallStep> steps_;
    QString statusText_{QStringLiteral("")};
    bool isBusy_ = false;
    std::optional<FfmpegTools> foundTools_;
};

} // namespace qb
