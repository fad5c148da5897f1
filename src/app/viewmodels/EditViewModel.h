#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/DocumentWindowViewModel.h"
#include "app/viewmodels/FileEditSaveRequest.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContent.h"

#include "app/viewmodels/Task.h"
#include <QImage>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

class CancellationSource;
class Command;
class DocumentPaneViewModel;
class FileDocumentSession;
class TextSearchViewModel;
class UiThreadRelay;

// The model of the F4 editor window. One model edits one file in a mode fixed when it is
// built: small text as a string for the text editor control, a document pane over a
// session for large text and binary files (editable text or hex), a picture with resize,
// crop and magic-wand tools, or the "cannot be edited" page. It tracks unsaved changes
// (for a session from the document's own saved state, so undoing back to it clears the
// mark), lets small text go to a hex pane and back, builds the save request and runs it
// through the handler its creator gives, with progress and cancellation for session
// saves. What it shows alike with the preview (presentations, view choices, find bar,
// zoom steps) is DocumentWindowViewModel's; changes are announced by name through
// propertyChanged.
//
// Only one save runs at a time, whole-file saves included, and edits made while a save
// is under way stay marked unsaved after it. The picture shown is drawn at the displayed
// size straight from the working image and stays within 16,384 pixels a side and 64 Mpx.
//
// UI thread; the pane's line-count and the session save's progress reports are moved here.
class EditViewModel : public DocumentWindowViewModel {
    Q_OBJECT

public:
    using SaveHandler = std::function<Task<bool>(FileEditSaveRequest)>;

    static constexpr int maximumOutputSide = 20000;
    static constexpr int defaultWandTolerance = 24;

    // The image and the session belong to the model from here on; either may be absent.
    EditViewModel(const FileEntry& entry, const FilePreviewContent& content,
                  std::optional<ImageDocument> image = std::nullopt,
                  std::shared_ptr<FileDocumentSession> session = nullptr, QObject* parent = nullptr);
    ~EditViewModel() override;

    const SaveHandler& saveHandler() const { return saveHandler_; }
    void setSaveHandler(SaveHandler handler) { saveHandler_ = std::move(handler); }
    const std::optional<FileEditSaveRequest>& lastSaveRequest() const { return lastSaveRequest_; }
    bool closeAfterSave() const { return closeAfterSave_; }

    // Text mode.
    const QString& text() const { return text_; }
    void setText(const QString& value);

    QString title() const override;
    bool isModified() const { return isModified_; }
    bool isUnsupportedVisible() const;
    bool errorVisible() const { return !errorText_.isEmpty(); }
    bool imageToolsVisible() const { return isImageVisible() && showImageTools_; }

    bool showImageTools() const { return showImageTools_; }
    void setShowImageTools(bool value);
    Command* toggleImageToolsCommand();
    void toggleImageTools() { setShowImageTools(!showImageTools_); }

    bool isSaving() const { return isSaving_; }
    bool saveEnabled() const { return saveEnabled_; }
    const QString& saveProgressText() const { return saveProgressText_; }
    QString cancelSaveText() const;
    const QString& errorText() const { return errorText_; }
    const QString& targetInfoText() const { return targetInfoText_; }
    bool targetInfoVisible() const { return targetInfoVisible_; }
    const QString& unsupportedText() const { return unsupportedText_; }

    // Image tools.
    void setZoom(double value);
    const QStringList& formats() const { return formats_; }
    const QString& selectedFormat() const { return selectedFormat_; }
    void setSelectedFormat(const QString& value);
    const QString& outputPath() const { return outputPath_; }
    void setOutputPath(const QString& value);
    bool keepAspect() const { return keepAspect_; }
    void setKeepAspect(bool value);
    std::optional<qint64> imageWidthValue() const { return imageWidthValue_; }
    void setImageWidthValue(std::optional<qint64> value);
    std::optional<qint64> imageHeightValue() const { return imageHeightValue_; }
    void setImageHeightValue(std::optional<qint64> value);
    std::optional<qint64> cropXValue() const { return cropXValue_; }
    void setCropXValue(std::optional<qint64> value);
    std::optional<qint64> cropYValue() const { return cropYValue_; }
    void setCropYValue(std::optional<qint64> value);
    std::optional<qint64> cropWidthValue() const { return cropWidthValue_; }
    void setCropWidthValue(std::optional<qint64> value);
    std::optional<qint64> cropHeightValue() const { return cropHeightValue_; }
    void setCropHeightValue(std::optional<qint64> value);
    qint64 cropXMaximum() const { return cropXMaximum_; }
    qint64 cropYMaximum() const { return cropYMaximum_; }
    qint64 cropWidthMaximum() const { return cropWidthMaximum_; }
    qint64 cropHeightMaximum() const { return cropHeightMaximum_; }
    std::optional<qint64> wandToleranceValue() const { return wandToleranceValue_; }
    void setWandToleranceValue(std::optional<qint64> value);
    bool selectionActionsEnabled() const { return selectionActionsEnabled_; }
    const QString& selectionText() const { return selectionText_; }
    qint64 selectedPixelCount() const { return selectedCount_; }
    const std::optional<SelectionMask>& magicSelection() const { return magicSelection_; }

    // The values the tools use, read from the fields.
    int outputWidth() const;
    int outputHeight() const;
    int cropX() const;
    int cropY() const;
    int cropWidth() const;
    int cropHeight() const;
    int wandTolerance() const;
    // The format the picture is saved in.
    QString selectedImageFormat() const;
    // The largest zoom whose displayed bitmap, at the output size, stays within the
    // display limits.
    double zoomLimit() const override;

    // A left click at (x, y) in pixels of the displayed bitmap.
    void onImageClicked(double x, double y);
    void clearSelection();
    void removeSelectedBackground();
    void applyCrop();
    void updateImagePreview();
    void updateSelectionLabel();
    std::optional<FileEditSaveRequest> buildImageSaveRequest();

    // Whether the trimmed output path names a file other than the one being edited.
    bool savesElsewhere() const;

    std::optional<FileEditSaveRequest> buildSaveRequest();
    // True when saved; false while another save runs, when nothing can be saved, or when
    // the handler answered false (the changes stay marked).
    Task<bool> requestSaveAsync(bool closeAfterSave);
    void cancel();
    void cancelSave();
    void switchView(bool showHex) override;
    void showError(const QString& text);
    void retranslate() override;
    void dispose() override;

Q_SIGNALS:
    void closeRequested();
    void pathFocusRequested();

private:
    void applyZoomStep() override;
    void documentAttached(DocumentPaneViewModel* pane) override;
    void onDocumentLinesChanged() override;
    // The file changed on disk: read again when nothing is edited (saving over the change
    // would be refused anyway), else the edits stay and the error line says so.
    void onDocumentChangedOnDisk() override;
    Task<void> reloadChangedAsync();
    void setIsModified(bool value);
    void markModified();
    void setIsSaving(bool value);
    void setSaveProgressText(const QString& value);
    void setErrorText(const QString& value);
    void setTargetInfoText(const QString& value);
    void setTargetInfoVisible(bool value);
    void setUnsupportedText(const QString& value);
    void setSaveEnabled(bool value);
    void setSelectionActionsEnabled(bool value);
    void setSelectionText(const QString& value);
    void setOutputPathSilently(const QString& value);
    void setSelectedFormatSilently(const QString& value);
    // While the model fills fields itself, their change handlers stay quiet.
    template <typename F> void withSuppressedChanges(F action) {
        const bool before = std::exchange(suppress_, true);
        try {
            action();
        } catch (...) {
            suppress_ = before;
            throw;
        }
        suppress_ = before;
    }
    void applyPreviewContent();
    void prepareImageControls();
    void resetCropControls();
    void setOutputSizeFields(int width, int height);
    void selectMagicWandArea(int x, int y);
    void dropSelection();
    void replaceImage(ImageDocument next);
    void updateInfoText();
    void raiseModesChanged();
    void onDocumentContentChanged();
    void onSaveProgress(qint64 written, qint64 total);
    bool isTextContent() const { return content_.kind == PreviewKind::Text; }
    QString contentEncoding() const;

    std::optional<SelectionMask> magicSelection_;
    qint64 selectedCount_ = 0;
    std::unique_ptr<CancellationSource> saveSource_;
    // Set when the model is disposed while its session saves on a pool thread: the
    // session is disposed once that save has ended, never under it.
    std::shared_ptr<bool> disposeSessionAfterSave_;
    SaveHandler saveHandler_;
    std::optional<FileEditSaveRequest> lastSaveRequest_;
    QString saveProgressText_;
    QStringList formats_;
    QString targetInfoText_;
    QString errorText_;
    QString unsupportedText_;
    QString text_;
    QString selectionText_;
    QString selectedFormat_;
    QString outputPath_;
    quint64 changeCount_ = 0;
    bool suppress_ = false;
    bool hexEdited_ = false;
    bool closeAfterSave_ = false;
    bool showImageTools_ = true;
    bool isModified_ = false;
    bool keepAspect_ = true;
    bool selectionActionsEnabled_ = false;
    bool isSaving_ = false;
    bool saveRunning_ = false;
    bool saveEnabled_ = true;
    bool targetInfoVisible_ = false;
    std::optional<qint64> imageWidthValue_;
    std::optional<qint64> imageHeightValue_;
    std::optional<qint64> cropXValue_;
    std::optional<qint64> cropYValue_;
    std::optional<qint64> cropWidthValue_;
    std::optional<qint64> cropHeightValue_;
    qint64 cropXMaximum_ = 0;
    qint64 cropYMaximum_ = 0;
    qint64 cropWidthMaximum_ = 1;
    qint64 cropHeightMaximum_ = 1;
    std::optional<qint64> wandToleranceValue_ = defaultWandTolerance;
    Command* toggleImageToolsCommand_ = nullptr;
};

} // namespace qb
