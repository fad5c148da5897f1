/*
 * Holds what the media dialogs share: the title, the choice of output folder, change notices for
 * properties and the cancellation of background work. The setters store a value first and then
 * announce it, so a handler that reads the property back sees the new one.
 */
#include "app/viewmodels/MediaDialogViewModel.h"

#include "core/loc/Loc.h"

namespace qb {

// The token is taken from the cancellation source, which must therefore stay declared before it in
// the class. The title keys are kept as bare pointers, so they must outlive the model, as string
// literals do.
MediaDialogViewModel::MediaDialogViewModel(std::shared_ptr<IVideoConverter> converter,
                                           QList<FileEntry> entries, const QString& sourceDirectory,
                                           const std::optional<QString>& otherDirectory, const char* titleKey,
                                           const char* titleManyKey, QObject* parent)
    : QObject(parent), converter_(std::move(converter)), entries_(std::move(entries)),
      sourceDirectory_(sourceDirectory), otherDirectory_(otherDirectory),
      cancellation_(std::make_unique<CancellationSource>()), token_(cancellation_->token()),
      titleKey_(titleKey), titleManyKey_(titleManyKey) {}

MediaDialogViewModel::~MediaDialogViewModel() {
    dispose();
}

void MediaDialogViewModel::dispose() {
    // Can be called repeatedly, and the destructor calls it once more; the source itself stays
    // alive until the model is destroyed.
    if (cancellation_)
        cancellation_->cancel();
}

QString MediaDialogViewModel::title() const {
    if (entries_.size() < 2)
        return Loc::tr(QString::fromLatin1(titleKey_));
    return Loc::tr(QString::fromLatin1(titleManyKey_),
                   {{QStringLiteral("count"), Loc::formatFileCount(entries_.size())}});
}

QString MediaDialogViewModel::outputDirectory() const {
    // Index 1 is the second name destinationList builds, so the two must keep the same order.
    // Without another folder, index 1 still gives the source's.
    return destinationIndex_ == 1 && otherDirectory_ ? *otherDirectory_ : sourceDirectory_;
}

QStringList MediaDialogViewModel::destinationList() const {
    QStringList names{Loc::tr(QStringLiteral("dialog.video_convert.destination.beside"))};
    if (otherDirectory_)
        names << Loc::tr(QStringLiteral("dialog.video_convert.destination.other"),
                         {{QStringLiteral("path"), *otherDirectory_}});
    return names;
}

bool MediaDialogViewModel::beginInitialization() {
    if (started_)
        return false;
    // Not reset anywhere in this class, so a later call is refused even after dispose.
    started_ = true;
    return true;
}

bool MediaDialogViewModel::setIndex(int& field, int value, const char* name) {
    if (field == value)
        return false;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
    // The result tells the caller whether there was a change to follow up.
    return true;
}

void MediaDialogViewModel::setText(QString& field, const QString& value, const char* name) {
    if (field == value)
        return;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void MediaDialogViewModel::setFlag(bool& field, bool value, const char* name) {
    if (field == value)
        return;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

} // namespace qb
