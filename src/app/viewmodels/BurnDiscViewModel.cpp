/*
 * Gathers what is needed to decide whether a set of entries fits on the disc in a chosen drive,
 * and puts it into sentences. Three kinds of background work feed the shared state: the drive
 * listing fills drives_, an inspection fills media_, and the estimate fills estimate_. After each
 * of them recompute() derives the texts, lastCheck_ and canBurn_ from whatever is known so far, so
 * they may finish in any order. initializeAsync() starts the work, a change of drive starts
 * another inspection, and cancelChecks() ends it all through one token.
 */
#include "app/viewmodels/BurnDiscViewModel.h"

#include "app/viewmodels/DiscBurnMessages.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscImageSize.h"
#include "core/burning/DiscPresets.h"
#include "core/burning/IDiscBurner.h"
#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

namespace {

const QString productName = QStringLiteral("QuillBarrow");

QString size(qint64 bytes) {
    // Negative counts are shown as zero, so an unknown or overdrawn size never appears with a
    // minus sign.
    return DriveList::formatDriveSize(bytes < 0 ? 0 : bytes);
}

bool isBluRayRecordable(const QString& typeName) {
    // The length test comes first because at(2) and at(3) need four characters. "BD-R DL" passes:
    // "BD", a dash, an R and no "RE" anywhere. "BD-RE" matches the first four characters as well
    // and is turned away only by the last test.
    const QString name = typeName.trimmed();
    return name.size() >= 4 && name.left(2).compare(QLatin1String("BD"), Qt::CaseInsensitive) == 0 &&
           name.at(2) == QLatin1Char('-') && name.at(3).toUpper() == QLatin1Char('R') &&
           !name.contains(QLatin1String("RE"), Qt::CaseInsensitive);
}

} // namespace

BurnDiscViewModel::BurnDiscViewModel(std::shared_ptr<IDiscBurner> burner, FileSystemPtr fileSystem,
                                     QList<FileEntry> entries, const QString& defaultLabel, bool verify,
                                     QObject* parent)
    : QObject(parent), burner_(std::move(burner)), fileSystem_(std::move(fileSystem)),
      entries_(std::move(entries)), verify_(verify), cancellation_(std::make_unique<CancellationSource>()) {
    // The members are tested, not the parameters, which have already been moved from.
    if (!burner_)
        throw ArgumentNullException(QStringLiteral("burner"));
    if (!fileSystem_)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // Only a null label is refused; an empty one goes on to sanitizeLabel().
    if (defaultLabel.isNull())
        throw ArgumentNullException(QStringLiteral("defaultLabel"));
    token_ = cancellation_->token();
    label_ = DiscBurnRequest::sanitizeLabel(defaultLabel, productName);
    // The first texts are assigned without a signal, as nobody can be connected during
    // construction.
    mediaText_ = Loc::tr(QStringLiteral("dialog.burn.media_checking"));
    dataText_ = Loc::tr(QStringLiteral("dialog.burn.data_scanning"));
    speedNames_ = {Loc::tr(QStringLiteral("dialog.burn.speed_max"))};
}

BurnDiscViewModel::~BurnDiscViewModel() {
    // Workers may still be running with their own copies of the burner and the token; cancelling
    // tells them that their result is no longer wanted.
    cancelChecks();
}

void BurnDiscViewModel::setText(QString& field, const QString& value, const char* name) {
    if (field == value)
        return;
    // The field changes before the signal, because listeners read the new value back through the
    // getter. Equal values are not announced, which also stops a two-way binding from going round
    // in circles.
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void BurnDiscViewModel::setFlag(bool& field, bool value, const char* name) {
    if (field == value)
        return;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void BurnDiscViewModel::setSelectedDriveIndex(int value) {
    if (selectedDriveIndex_ == value)
        return;
    selectedDriveIndex_ = value;
    Q_EMIT propertyChanged(QStringLiteral("selectedDriveIndex"));
    // Runs for an index without a drive too: inspectAsync() then drops the old disc and makes any
    // running inspection stale.
    startInspection();
}

void BurnDiscViewModel::setLabel(const QString& value) {
    setText(label_, value, "label");
}

void BurnDiscViewModel::setVerify(bool value) {
    setFlag(verify_, value, "verify");
}

void BurnDiscViewModel::setEject(bool value) {
    setFlag(eject_, value, "eject");
}

void BurnDiscViewModel::setSelectedSpeedIndex(int value) {
    if (selectedSpeedIndex_ == value)
        return;
    selectedSpeedIndex_ = value;
    Q_EMIT propertyChanged(QStringLiteral("selectedSpeedIndex"));
}

std::optional<DiscDrive> BurnDiscViewModel::selectedDrive() const {
    if (selectedDriveIndex_ < 0 || selectedDriveIndex_ >= drives_.size())
        return std::nullopt;
    return drives_.at(selectedDriveIndex_);
}

std::optional<DiscSpeed> BurnDiscViewModel::selectedSpeed() const {
    // Entry 0 of the speed box is "maximum" and has no DiscSpeed, so the box is one ahead of
    // speeds_. With three speeds, index 3 gives speeds_.at(2), index 4 is out of range and 0 gives
    // nothing.
    if (selectedSpeedIndex_ <= 0 || selectedSpeedIndex_ > speeds_.size())
        return std::nullopt;
    return speeds_.at(selectedSpeedIndex_ - 1);
}

QStringList BurnDiscViewModel::sourcePaths() const {
    QStringList paths;
    for (const FileEntry& entry : entries_)
        paths << entry.path;
    return paths;
}

QString BurnDiscViewModel::sanitizedLabel() const {
    // setLabel() keeps the text just as it was typed, so it is cleaned here, at the moment it is
    // read for the disc.
    return DiscBurnRequest::sanitizeLabel(label_, productName);
}

Task<void> BurnDiscViewModel::initializeAsync() {
    setChecking(true);
    // Both start before either is awaited, so they run at the same time.
    Task<void> listing = listDrivesAsync();
    Task<void> estimating = estimateAsync();
    // Kept in a variable because co_await is not allowed inside a catch block, and the estimate
    // must still be awaited after the listing has failed.
    std::exception_ptr failure;
    try {
        co_await std::move(listing);
    } catch (...) {
        if (TaskScope::isStopping())
            throw;
        failure = std::current_exception();
    }
    try {
        co_await std::move(estimating);
    } catch (...) {
        if (TaskScope::isStopping())
            throw;
        // The first failure is the one reported; a second one from the estimate is dropped.
        if (!failure)
            failure = std::current_exception();
    }
    // Comes before the rethrow, so that a failure does not leave the dialog in its checking state.
    setChecking(false);
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> BurnDiscViewModel::listDrivesAsync() {
    const std::shared_ptr<IDiscBurner> burner = burner_;
    const CancellationToken token = token_;
    QList<DiscDrive> drives;
    std::optional<DiscBurnException> error;
    try {
        auto work = WorkerTask::run(
            this, token, [burner](const CancellationToken& token) { return burner->listDrives(token); });
        drives = co_await std::move(work);
    } catch (const DiscBurnException& e) {
        // A burner error is an ordinary answer here: drives stays empty, and recompute() shows the
        // error in preference to "no drives".
        error = e;
    } catch (const OperationCanceled&) {
        co_return;
    }
    // The worker may have finished just before the cancel, so its result is checked once more
    // before it touches any member.
    if (token.isCancellationRequested())
        co_return;
    drives_ = drives;
    // Assigned on success as well, which clears the error of an earlier run.
    error_ = error;
    QStringList names;
    for (const DiscDrive& drive : drives_)
        names << drive.name;
    // An equal list is not announced, so a bound box does not lose its selection for nothing.
    if (names != driveNames_) {
        driveNames_ = names;
        Q_EMIT propertyChanged(QStringLiteral("driveNames"));
    }
    if (drives_.isEmpty()) {
        selectedDriveIndex_ = -1;
        Q_EMIT propertyChanged(QStringLiteral("selectedDriveIndex"));
        media_.reset();
        recompute();
        co_return;
    }
    // A bound box may already have selected the first drive when driveNames was announced. The
    // inspection is still run here so that it can be awaited; if the setter started one too, the
    // newer one wins.
    if (selectedDriveIndex_ == 0) {
        auto inspection = inspectAsync();
        co_await std::move(inspection);
        co_return;
    }
    // Set directly and not through the setter, which would start an inspection that nobody awaits;
    // this way initializeAsync() ends only after the first disc has been looked at.
    selectedDriveIndex_ = 0;
    Q_EMIT propertyChanged(QStringLiteral("selectedDriveIndex"));
    auto inspection = inspectAsync();
    co_await std::move(inspection);
}

Task<void> BurnDiscViewModel::estimateAsync() {
    // Partial estimates are posted and may land after the dialog has gone.
    const auto showPartial = whileAlive(this, [this](const DiscImageEstimate& partial) {
        // A partial figure that was posted earlier can be delivered after the final result; it
        // must not overwrite the final sentence.
        if (!estimate_)
            setText(dataText_, describeData(partial), "dataText");
    });
    // The worker gets copies, because the members belong to the thread of the dialog.
    const FileSystemPtr fileSystem = fileSystem_;
    const QList<FileEntry> entries = entries_;
    const CancellationToken token = token_;
    auto relay = std::make_shared<UiThreadRelay>();
    // Called from within the worker's function, so it touches no member itself and only posts the
    // figure through the relay.
    const ProgressSink<DiscImageEstimate> progress = [relay, showPartial](const DiscImageEstimate& partial) {
        relay->post([showPartial, partial] { showPartial(partial); });
    };
    DiscImageEstimate result;
    try {
        auto work =
            WorkerTask::run(this, token, [fileSystem, entries, progress](const CancellationToken& token) {
                return DiscImageSize::estimate(*fileSystem, entries, progress, token);
            });
        result = co_await std::move(work);
    } catch (const OperationCanceled&) {
        co_return;
    }
    if (token.isCancellationRequested())
        co_return;
    // From here on partial estimates are ignored and recompute() can reach a verdict, provided a
    // disc is known by then.
    estimate_ = result;
    recompute();
}

void BurnDiscViewModel::startInspection() {
    // The task is not kept: the outcome arrives through the members and propertyChanged.
    auto task = inspectAsync();
    Q_UNUSED(task);
}

Task<void> BurnDiscViewModel::refreshMediaAsync() {
    return inspectAsync();
}

Task<void> BurnDiscViewModel::inspectAsync() {
    // Each call takes a number, and only the holder of the latest may store its answer. If drive 0
    // is being inspected as number 1 and the user picks drive 1, that call becomes number 2; when
    // the first one returns it finds 2 instead of 1 and leaves without a trace in media_.
    const int mine = ++inspections_;
    const std::optional<DiscDrive> drive = selectedDrive();
    if (!drive) {
        // The number was already taken above, so an inspection still under way for the previous
        // drive cannot bring its disc back.
        media_.reset();
        recompute();
        co_return;
    }
    setChecking(true);
    setText(mediaText_, Loc::tr(QStringLiteral("dialog.burn.media_checking")), "mediaText");
    const std::shared_ptr<IDiscBurner> burner = burner_;
    const CancellationToken token = token_;
    std::optional<DiscMedia> media;
    std::optional<DiscBurnException> error;
    bool cancelled = false;
    try {
        auto work = WorkerTask::run(this, token, [burner, drive](const CancellationToken& token) {
            return burner->inspectMedia(*drive, token);
        });
        media = co_await std::move(work);
    } catch (const DiscBurnException& e) {
        error = e;
    } catch (const OperationCanceled&) {
        // A stopping task scope needs the exception to end the coroutine; an ordinary cancel is
        // only noted and handled with the stale answers below.
        if (TaskScope::isStopping())
            throw;
        cancelled = true;
    }
    setChecking(false);
    // An answer that arrives after the checks were cancelled is stale as well.
    if (cancelled || token.isCancellationRequested() || inspections_.load() != mine)
        co_return;
    // Both are replaced together: a success clears the old error, and a failure clears the old
    // disc, so the two never describe different inspections.
    media_ = media;
    error_ = error;
    // Needs the new media_, from which it takes the write speeds.
    updateSpeeds();
    recompute();
}

void BurnDiscViewModel::recompute() {
    // Independent of the disc, so it is done before any of the early returns.
    if (estimate_)
        setText(dataText_, describeData(*estimate_), "dataText");
    // Takes back the whole verdict, including lastCheck_, so that a result for an earlier disc
    // cannot be read as if it applied to the present one.
    const auto nothing = [this] {
        setText(verdictText_, QString(), "verdictText");
        lastCheck_.reset();
        setFlag(canBurn_, false, "canBurn");
    };
    // The order sets the priority: an error explains more than an empty drive list, and without
    // drives there is no disc to wait for. Each case withdraws permission to burn.
    if (error_) {
        setText(mediaText_, DiscBurnMessages::describe(*error_), "mediaText");
        return nothing();
    }
    if (drives_.isEmpty()) {
        setText(mediaText_, Loc::tr(QStringLiteral("dialog.burn.no_drives")), "mediaText");
        return nothing();
    }
    if (!media_) {
        setText(mediaText_, Loc::tr(QStringLiteral("dialog.burn.media_checking")), "mediaText");
        return nothing();
    }
    setText(mediaText_, describeMedia(*media_), "mediaText");
    setText(spareText_, describeSpare(*media_, spareAreas_), "spareText");
    // The disc can be described before the data has been counted, but there is no verdict until
    // both are known.
    if (!estimate_)
        return nothing();
    const DiscCapacityCheck check = DiscCapacity::check(estimate_->imageBytes, *media_);
    lastCheck_ = check;
    setText(verdictText_, describeVerdict(check), "verdictText");
    setFlag(canBurn_, check.verdict == DiscCapacityVerdict::Fits, "canBurn");
}

void BurnDiscViewModel::updateSpeeds() {
    // Must be read before speeds_ is replaced, because selectedSpeed() looks the index up in the
    // old list.
    const std::optional<DiscSpeed> remembered = selectedSpeed();
    speeds_ = media_ ? media_->writeSpeeds : QList<DiscSpeed>();
    QStringList names;
    // The "maximum" entry exists even without known speeds. With speeds it carries the label of
    // the last one, so it relies on the list ending with the fastest.
    if (speeds_.isEmpty())
        names << Loc::tr(QStringLiteral("dialog.burn.speed_max"));
    else
        names << Loc::tr(QStringLiteral("dialog.burn.speed_max_value"),
                         {{QStringLiteral("x"), speeds_.last().label()}});
    for (const DiscSpeed& speed : speeds_)
        names << describeSpeed(speed);
    if (names != speedNames_) {
        speedNames_ = names;
        Q_EMIT propertyChanged(QStringLiteral("speedNames"));
    }
    setFlag(hasSpeeds_, !speeds_.isEmpty(), "hasSpeeds");
    // The choice is carried over by its rate, not its position. If 8000 was chosen at index 2 and
    // the new speeds are 4000, 6000 and 8000, the match is at i = 2 and the index becomes 3. A
    // rate the new disc lacks falls back to 0, the maximum.
    int index = 0;
    if (remembered) {
        for (int i = 0; i < speeds_.size(); ++i) {
            if (speeds_.at(i).kilobytesPerSecond == remembered->kilobytesPerSecond) {
                index = i + 1;
                break;
            }
        }
    }
    // The list was replaced: the selection is announced again even when its number stayed.
    selectedSpeedIndex_ = index;
    Q_EMIT propertyChanged(QStringLiteral("selectedSpeedIndex"));
}

void BurnDiscViewModel::retranslate() {
    // Rebuilds the names in the new language; the chosen speed survives because speeds_ is filled
    // from the same media_ again.
    updateSpeeds();
    // Covers the one data text that recompute() does not write, the one shown while no estimate
    // exists; a partial figure gives way to it until the next one arrives.
    if (!estimate_)
        setText(dataText_, Loc::tr(QStringLiteral("dialog.burn.data_scanning")), "dataText");
    recompute();
}

void BurnDiscViewModel::cancelChecks() {
    // The source is created once, in the constructor, and a cancel is final: an inspection started
    // afterwards gets the cancelled token and its answer is dropped.
    if (cancellation_)
        cancellation_->cancel();
}

QString BurnDiscViewModel::describeMedia(const DiscMedia& media) {
    const QString type =
        media.typeName.isEmpty() ? Loc::tr(QStringLiteral("dialog.burn.media_unknown_type")) : media.typeName;
    const LocArgs args{{QStringLiteral("type"), type}, {QStringLiteral("free"), size(media.freeBytes)}};
    // There is no default label, so a compiler can warn when a state is added to the enum; Unknown
    // leaves the switch for the general sentence below.
    switch (media.state) {
    case DiscMediaState::None:
        return Loc::tr(QStringLiteral("dialog.burn.media_none"));
    case DiscMediaState::Busy:
        return Loc::tr(QStringLiteral("dialog.burn.media_busy"));
    case DiscMediaState::Blank:
        return Loc::tr(QStringLiteral("dialog.burn.media_blank"), args);
    case DiscMediaState::Appendable:
        return Loc::tr(QStringLiteral("dialog.burn.media_appendable"), args);
    case DiscMediaState::Closed:
        return Loc::tr(QStringLiteral("dialog.burn.media_closed"), args);
    case DiscMediaState::Unknown:
        break;
    }
    return Loc::tr(QStringLiteral("dialog.burn.media_unknown"), args);
}

QString BurnDiscViewModel::describeData(const DiscImageEstimate& estimate) {
    // Two sizes are given because the image is what is compared with the disc, while the data size
    // is what the user knows from the files.
    return Loc::tr(QStringLiteral("dialog.burn.data_size"),
                   {{QStringLiteral("files"), Loc::formatFileCount(estimate.files)},
                    {QStringLiteral("directories"), Loc::formatDirectoryCount(estimate.directories)},
                    {QStringLiteral("size"), size(estimate.dataBytes)},
                    {QStringLiteral("image"), size(estimate.imageBytes)}});
}

QString BurnDiscViewModel::describeVerdict(const DiscCapacityCheck& check) {
    // The sentence follows the verdict alone; the amount left or missing comes from the check
    // itself, so the text and canBurn_ rest on the same calculation.
    switch (check.verdict) {
    case DiscCapacityVerdict::Fits:
        return Loc::tr(QStringLiteral("dialog.burn.fits"),
                       {{QStringLiteral("left"), size(check.remainingBytes())}});
    case DiscCapacityVerdict::NoMedia:
        return Loc::tr(QStringLiteral("dialog.burn.verdict_no_media"));
    case DiscCapacityVerdict::Busy:
        return Loc::tr(QStringLiteral("dialog.burn.verdict_busy"));
    case DiscCapacityVerdict::TooLarge:
        return Loc::tr(QStringLiteral("dialog.burn.too_large"),
                       {{QStringLiteral("missing"), size(check.missingBytes())}});
    case DiscCapacityVerdict::NotWritable:
        break;
    }
    return Loc::tr(QStringLiteral("dialog.burn.verdict_not_writable"));
}

QString BurnDiscViewModel::describeSpare(const DiscMedia& media, bool spareAreas) {
    // An empty string means there is nothing to say, either because the disc cannot be written or
    // because no space is set aside on it.
    if (!media.isWritable())
        return {};
    const auto [spare, nominal] = DiscPresets::spareOf(media.typeName, media.totalBytes);
    if (spare <= 0)
        return {};
    QString note =
        Loc::tr(QStringLiteral("dialog.burn.spare_note"), {{QStringLiteral("spare"), size(spare)},
                                                           {QStringLiteral("free"), size(media.totalBytes)},
                                                           {QStringLiteral("nominal"), size(nominal)}});
    // The second sentence is added only for write-once Blu-ray discs and only while the spare area
    // setting is on; for other discs the first sentence stands alone.
    if (isBluRayRecordable(media.typeName) && spareAreas)
        note += QLatin1Char(' ') + Loc::tr(QStringLiteral("dialog.burn.spare_note_setting"),
                                           {{QStringLiteral("nominal"), size(nominal)}});
    return note;
}

QString BurnDiscViewModel::describeSpeed(const DiscSpeed& speed) {
    // The rate is turned into bytes with 1000 to the kilobyte, so 6000 becomes 6,000,000 bytes
    // before it is formatted.
    return Loc::tr(QStringLiteral("dialog.burn.speed_item"),
                   {{QStringLiteral("x"), speed.label()},
                    {QStringLiteral("rate"), size(speed.kilobytesPerSecond * 1000)}});
}

} // namespace qb
