#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/FileEditSaveRequest.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContent.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"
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
// saves. Changes are announced by name through propertyChanged.
//
// Only one save runs at a time, whole-file saves included, and edits made while a save
// is under way stay marked unsaved after it. The picture shown is drawn at the displayed
// size straight from the working image and stays within 16,384 pixels a side and 64 Mpx.
//
// UI thread; the pane's line-count and the session save's progress reports are moved here.
class EditViewModel : public QObject {
    Q_OBJECT

public:
    using SaveHandler = std::function<Task<bool>(FileEditSaveRequest)>;

    static constexpr int maximumOutputSide = 20000;
    static constexpr int defaultWandTolerance = 24;
    static constexpr double maximumZoom = 8.0;
    static constexpr double minimumZoom = 0.1;
    static constexpr double zoomStep = 1.25;
    static constexpr int maximumDisplayedSide = 16384;
    static constexpr qint64 maximumDisplayedPixels = 64LL * 1024 * 1024;

    // The image and the session belong to the model from here on; either may be absent.
    EditViewModel(const FileEntry& entry, const FilePreviewContent& content,
                  std::optional<ImageDocument> image = std::nullopt,
                  std::shared_ptr<FileDocumentSession> session = nullptr, QObject* parent = nullptr);
    ~EditViewModel() override;

    const FileEntry& entry() const { return entry_; }
    const FilePreviewContent& content() const { return content_; }
    DocumentPaneViewModel* document() const { return document_.get(); }
    TextSearchViewModel* search() const { return search_.get(); }

    const SaveHandler& saveHandler() const { return saveHandler_; }
    void setSaveHandler(SaveHandler handler) { saveHandler_ = std::move(handler); }
    const std::optional<FileEditSaveRequest>& lastSaveRequest() const { return lastSaveRequest_; }
    const std::optional<QString>& localDirectory() const { return localDirectory_; }
    void setLocalDirectory(std::optional<QString> directory) { localDirectory_ = std::move(directory); }
    bool closeAfterSave() const { return closeAfterSave_; }

    // Text mode.
    const QString& text() const { return text_; }
    void setText(const QString& value);

    QString title() const;
    bool isModified() const { return isModified_; }
    bool isLargeText() const { return isLargeText_; }
    bool isTextMode() const;
    bool isLargeTextMode() const;
    bool isHexMode() const;
    bool showHexView() const { return isHexMode(); }
    void setShowHexView(bool value) { switchView(value); }
    bool isImageMode() const { return content_.kind == PreviewKind::Image && image_.has_value(); }
    bool isUnsupportedMode() const;
    bool canSwitchView() const { return content_.kind == PreviewKind::Text; }
    bool canShowFormatted() const;
    bool showFormatted() const { return canShowFormatted() && formattedPreferred_; }
    // Stores the preference; the window raises the change of ShowFormatted itself.
    void setFormattedPreference(bool value) { formattedPreferred_ = value; }
    bool formattedPreference() const { return formattedPreferred_; }
    void setShowFormatted(bool value);
    bool isFormattedViewChecked() const { return showFormatted() && !isHexMode(); }
    bool isTextViewChecked() const { return !showFormatted() && !isHexMode(); }
    bool canWrapText() const;
    bool searchAvailable() const { return isTextMode() || document_ != nullptr; }
    bool searchVisible() const { return isSearchOpen_ && searchAvailable(); }
    bool errorVisible() const { return !errorText_.isEmpty(); }
    bool isZoomBarVisible() const { return isImageMode() && showZoomBar_; }
    bool imageToolsVisible() const { return isImageMode() && showImageTools_; }

    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool value);
    bool showFileInfo() const { return showFileInfo_; }
    void setShowFileInfo(bool value);
    bool showImageTools() const { return showImageTools_; }
    void setShowImageTools(bool value);
    bool showZoomBar() const { return showZoomBar_; }
    void setShowZoomBar(bool value);
    bool isSearchOpen() const { return isSearchOpen_; }
    void setIsSearchOpen(bool value);
    Command* toggleWordWrapCommand();
    Command* toggleFileInfoCommand();
    Command* toggleImageToolsCommand();
    Command* toggleZoomBarCommand();
    void toggleWordWrap() { setWordWrap(!wordWrap_); }
    void toggleFileInfo() { setShowFileInfo(!showFileInfo_); }
    void toggleImageTools() { setShowImageTools(!showImageTools_); }
    void toggleZoomBar() { setShowZoomBar(!showZoomBar_); }

    bool isSaving() const { return isSaving_; }
    bool saveEnabled() const { return saveEnabled_; }
    const QString& saveProgressText() const { return saveProgressText_; }
    QString cancelSaveText() const;
    const QString& errorText() const { return errorText_; }
    const QString& infoText() const { return infoText_; }
    const QString& targetInfoText() const { return targetInfoText_; }
    bool targetInfoVisible() const { return targetInfoVisible_; }
    const QString& unsupportedText() const { return unsupportedText_; }

    // Image tools.
    const std::optional<ImageDocument>& image() const { return image_; }
    const QImage& displayedBitmap() const { return displayedBitmap_; }
    double zoom() const { return zoom_; }
    void setZoom(double value);
    const QString& zoomText() const { return zoomText_; }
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
    // The largest zoom whose displayed bitmap stays within the display limits.
    double zoomLimit() const;

    void zoomIn();
    void zoomOut();
    void resetZoom();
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
    void switchView(bool showHex);
    void closeSearch();
    void showError(const QString& text);
    void raiseViewChecks();
    void retranslate();
    void dispose();

Q_SIGNALS:
    void propertyChanged(const QString& name);
    void closeRequested();
    void pathFocusRequested();

private:
    void notify(const char* name);
    void setIsModified(bool value);
    void markModified();
    void setIsSaving(bool value);
    void setSaveProgressText(const QString& value);
    void setErrorText(const QString& value);
    void setInfoText(const QString& value);
    void setTargetInfoText(const QString& value);
    void setTargetInfoVisible(bool value);
    void setUnsupportedText(const QString& value);
    void setSaveEnabled(bool value);
    void setSelectionActionsEnabled(bool value);
    void setSelectionText(const QString& value);
    void setZoomText(const QString& value);
    void setDisplayedBitmap(QImage bitmap);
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
    void attachDocument(std::unique_ptr<DocumentPaneViewModel> pane);
    void detachDocument(bool disposeSession = true);
    void onDocumentContentChanged();
    void onSaveProgress(qint64 written, qint64 total);
    bool isTextContent() const { return content_.kind == PreviewKind::Text; }
    QString contentEncoding() const;

    FileEntry entry_;
    std::optional<ImageDocument> image_;
    std::optional<SelectionMask> magicSelection_;
    qint64 selectedCount_ = 0;
    QImage displayedBitmap_;
    // Shared with the line-count relay, which pool threads call.
    std::shared_ptr<UiThreadRelay> relay_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<DocumentPaneViewModel> document_;
    std::unique_ptr<CancellationSource> saveSource_;
    // Set when the model is disposed while its session saves on a pool thread: the
    // session is disposed once that save has ended, never under it.
    std::shared_ptr<bool> disposeSessionAfterSave_;
    SaveHandler saveHandler_;
    std::optional<FileEditSaveRequest> lastSaveRequest_;
    std::optional<QString> localDirectory_;
    QString saveProgressText_;
    QStringList formats_;
    std::unique_ptr<TextSearchViewModel> search_;
    QString infoText_;
    QString targetInfoText_;
    QString errorText_;
    QString unsupportedText_;
    QString text_;
    QString selectionText_;
    QString selectedFormat_;
    QString outputPath_;
    QString zoomText_;
    FilePreviewContent content_;
    double zoom_ = 1.0;
    quint64 changeCount_ = 0;
    bool suppress_ = false;
    bool isLargeText_ = false;
    bool formattedPreferred_ = true;
    bool hexEdited_ = false;
    bool closeAfterSave_ = false;
    bool showFileInfo_ = true;
    bool showZoomBar_ = true;
    bool showImageTools_ = true;
    bool isModified_ = false;
    bool keepAspect_ = true;
    bool selectionActionsEnabled_ = false;
    bool isSearchOpen_ = false;
    bool wordWrap_ = false;
    bool isSaving_ = false;
    bool saveRunning_ = false;
    bool saveEnabled_ = true;
    bool targetInfoVisible_ = false;
    bool disposed_ = false;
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
    Command* toggleWordWrapCommand_ = nullptr;
    Command* toggleFileInfoCommand_ = nullptr;
    Command* toggleImageToolsCommand_ = nullptr;
    Command* toggleZoomBarCommand_ = nullptr;
};

} // namespace qb
