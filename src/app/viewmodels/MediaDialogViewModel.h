#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/video/IVideoConverter.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

// What the Convert Video and Extract Audio dialog models have in common: the chosen
// files, the two folders the output may go to (beside the source or the other panel's),
// the first file's probe and ffmpeg's encoders once they are known, the texts every
// media dialog shows, the change plumbing of their properties and the cancellation of
// their background work. Each dialog adds its own options, rules and texts.
class MediaDialogViewModel : public QObject {
    Q_OBJECT

public:
    // Cancels what is still running.
    ~MediaDialogViewModel() override;

    QString title() const;
    // Beside the source first; the other panel's folder second, when there is one.
    const QStringList& destinationNames() const { return destinationNames_; }
    int selectedDestinationIndex() const { return destinationIndex_; }
    virtual void setSelectedDestinationIndex(int value) = 0;
    bool hasOtherDirectory() const { return otherDirectory_.has_value(); }
    // The other panel's folder while it is chosen, else the source's.
    QString outputDirectory() const;
    bool isChecking() const { return isChecking_; }
    const QString& sourceText() const { return sourceText_; }
    const QString& problemText() const { return problemText_; }
    const QString& outputText() const { return outputText_; }

    const QList<FileEntry>& entries() const { return entries_; }
    const std::optional<VideoProbe>& probe() const { return probe_; }
    const std::optional<VideoEncoderSupport>& support() const { return support_; }
    const std::optional<QString>& toolError() const { return toolError_; }

    // Re-reads every list and text in the current language; selections stay.
    virtual void retranslate() = 0;
    // Ends a running initialisation, which then changes no property.
    void dispose();

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

protected:
    // The title is titleKey for one file and titleManyKey, with its "count", for more.
    MediaDialogViewModel(std::shared_ptr<IVideoConverter> converter, QList<FileEntry> entries,
                         const QString& sourceDirectory, const std::optional<QString>& otherDirectory,
                         const char* titleKey, const char* titleManyKey, QObject* parent);

    // Each setter announces the property under its name, and only on a change.
    bool setIndex(int& field, int value, const char* name);
    void setText(QString& field, const QString& value, const char* name);
    void setFlag(bool& field, bool value, const char* name);
    // The destination names in the current language, without announcing them.
    QStringList destinationList() const;
    // True on the first call only: the probe and the encoder listing start once.
    bool beginInitialization();

    std::shared_ptr<IVideoConverter> converter_;
    QList<FileEntry> entries_;
    QString sourceDirectory_;
    std::optional<QString> otherDirectory_;
    QStringList destinationNames_;
    int destinationIndex_ = 0;
    bool isChecking_ = true;
    QString sourceText_, problemText_, outputText_;
    std::optional<VideoProbe> probe_;
    std::optional<VideoEncoderSupport> support_;
    std::optional<QString> toolError_;
    std::unique_ptr<CancellationSource> cancellation_;
    CancellationToken token_;

private:
    bool started_ = false;
    const char* titleKey_;
    const char* titleManyKey_;
};

} // namespace qb
