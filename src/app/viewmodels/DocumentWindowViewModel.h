#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContent.h"

#include <QImage>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class Command;
class DocumentPaneViewModel;
class FileDocumentSession;
class TextSearchViewModel;
class UiThreadRelay;

// What the preview (F3) and the editor (F4) show alike for one file: which presentation
// is visible (small text in the text editor control, large text or hex through a document
// pane, a picture), the choice between text, hex and formatted markdown, word wrap, the
// file information line, the zoom bar and the picture's zoom steps, and the find bar.
// Each window's model adds what only it does (browsing and video, or saving and the image
// tools) and decides how a zoom step is drawn. Changes are announced by name through
// propertyChanged.
//
// A zoom step stops at the largest factor whose bitmap stays within 16,384 pixels a side
// and 64 Mpx, so a large picture zoomed in never asks for gigabytes.
//
// UI thread; the pane's line-count reports, made on the line index's thread, are moved here.
class DocumentWindowViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr double maximumZoom = 8.0;
    static constexpr double minimumZoom = 0.1;
    static constexpr double zoomStep = 1.25;
    static constexpr int maximumDisplayedSide = 16384;
    static constexpr qint64 maximumDisplayedPixels = 64LL * 1024 * 1024;

    ~DocumentWindowViewModel() override;

    const FileEntry& entry() const { return entry_; }
    const FilePreviewContent& content() const { return content_; }
    const std::optional<ImageDocument>& image() const { return image_; }
    DocumentPaneViewModel* document() const { return document_.get(); }
    TextSearchViewModel* search() const { return search_.get(); }
    const QImage& displayedBitmap() const { return displayedBitmap_; }
    const std::optional<QString>& localDirectory() const { return localDirectory_; }
    void setLocalDirectory(std::optional<QString> directory) { localDirectory_ = std::move(directory); }

    virtual QString title() const = 0;
    const QString& infoText() const { return infoText_; }
    const QString& zoomText() const { return zoomText_; }
    double zoom() const { return zoom_; }
    bool isLargeText() const { return isLargeText_; }

    // The text editor control shows the decoded text: text content, no session behind it
    // and no pane.
    bool isTextVisible() const;
    bool isLargeTextVisible() const;
    bool isHexVisible() const;
    bool isImageVisible() const { return content_.kind == PreviewKind::Image && image_.has_value(); }
    bool canSwitchView() const { return content_.kind == PreviewKind::Text; }
    bool canShowFormatted() const;
    bool formattedPreferred() const { return formattedPreferred_; }
    // The window's Text and Formatted items.
    void setFormattedPreferred(bool value);
    bool showFormatted() const { return canShowFormatted() && formattedPreferred_; }
    bool isFormattedViewChecked() const { return showFormatted() && !isHexVisible(); }
    bool isTextViewChecked() const { return !showFormatted() && !isHexVisible(); }
    bool canWrapText() const { return !showFormatted() && (isTextVisible() || isLargeTextVisible()); }
    bool isSearchAvailable() const { return isTextVisible() || isLargeTextVisible() || isHexVisible(); }
    bool isSearchVisible() const { return isSearchOpen_ && isSearchAvailable(); }
    bool isZoomBarVisible() const { return isImageVisible() && showZoomBar_; }

    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool value);
    bool showFileInfo() const { return showFileInfo_; }
    void setShowFileInfo(bool value);
    bool showZoomBar() const { return showZoomBar_; }
    void setShowZoomBar(bool value);
    bool isSearchOpen() const { return isSearchOpen_; }
    void setIsSearchOpen(bool value);
    void toggleWordWrap() { setWordWrap(!wordWrap_); }
    void toggleFileInfo() { setShowFileInfo(!showFileInfo_); }
    void toggleZoomBar() { setShowZoomBar(!showZoomBar_); }
    Command* toggleWordWrapCommand();
    Command* toggleFileInfoCommand();
    Command* toggleZoomBarCommand();
    void closeSearch();

    // Only with a picture shown: the factor times or divided by 1.25 (within 0.1 and 8),
    // or 1, never above zoomLimit().
    void zoomIn();
    void zoomOut();
    void resetZoom();
    // The largest factor a step may reach for the picture as it is drawn.
    virtual double zoomLimit() const = 0;

    // Looks once whether another program changed the shown file on disk (a stat on the
    // pool); a change reaches onDocumentChangedOnDisk. Nothing without a pane.
    void checkDocumentOnDisk();

    virtual void switchView(bool showHex) = 0;
    void raiseViewChecks();
    virtual void retranslate() = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    void propertyChanged(const QString& name);

protected:
    // A session for text content makes it large text; binary content gets a pane over
    // the session or over its bytes; any other session is disposed at once. The picture
    // is kept for Image content and its measurements go into the content; otherwise it
    // stays with the caller.
    DocumentWindowViewModel(const FileEntry& entry, const FilePreviewContent& content, QObject* parent);
    void openContent(std::shared_ptr<FileDocumentSession> session, std::optional<ImageDocument>& picture,
                     bool readOnly);

    void notify(const char* name);
    void setInfoText(const QString& value);
    // "dialog.preview.zoom_level" for the factor now held.
    void updateZoomText();
    void setDisplayedBitmap(QImage bitmap);
    // The factor within the display limits for a picture of that size.
    static double zoomLimitFor(double width, double height);
    // Draws the picture at the factor a zoom step has just set.
    virtual void applyZoomStep() = 0;

    void attachDocument(std::unique_ptr<DocumentPaneViewModel> pane);
    void detachDocument(bool disposeSession = true);
    // Called with every pane attached, for the model's own connections.
    virtual void documentAttached(DocumentPaneViewModel* pane);
    // The pane's line count has grown; on the UI thread, never after dispose.
    virtual void onDocumentLinesChanged() = 0;
    // Another program changed the local file under the pane; once per pane, on the UI
    // thread. Nothing by default.
    virtual void onDocumentChangedOnDisk() {}
    // Opens the pane's local file anew (on the pool) and shows it in a pane like the
    // current one, in the same presentation, with a new line count; the old pane and its
    // session go. False, with the pane left as it was, for a session of another origin, a
    // file that cannot be opened any more, or a pane replaced meanwhile. The caller then
    // announces the new document.
    Task<bool> reloadDocumentAsync();
    // "dialog.document.reloaded" or, when it was not, "dialog.document.changed_on_disk",
    // for the file shown.
    QString changedOnDiskText(bool reloaded) const;

    QString textInfo(const QString& lines, qint64 size) const;
    QString imageInfo() const;

    FileEntry entry_;
    FilePreviewContent content_;
    std::optional<ImageDocument> image_;
    // Shared with the line-count relay, which pool threads call.
    std::shared_ptr<UiThreadRelay> relay_;
    std::shared_ptr<bool> alive_;
    // Panes a reload replaced, their sessions closed. A go-to or a check of such a pane
    // may still await its stat on the pool when the reload ends; a pane destroyed under
    // it would lose that frame and leave its caller waiting for good, so replaced panes
    // stay until the window goes (one per change on disk the window noticed).
    std::vector<std::unique_ptr<DocumentPaneViewModel>> replaced_;
    std::unique_ptr<DocumentPaneViewModel> document_;
    std::unique_ptr<TextSearchViewModel> search_;
    QImage displayedBitmap_;
    std::optional<QString> localDirectory_;
    QString infoText_;
    QString zoomText_;
    double zoom_ = 1.0;
    bool isLargeText_ = false;
    bool formattedPreferred_ = true;
    bool showFileInfo_ = true;
    bool showZoomBar_ = true;
    bool wordWrap_ = false;
    bool isSearchOpen_ = false;
    bool disposed_ = false;

private:
    Command* toggleWordWrapCommand_ = nullptr;
    Command* toggleFileInfoCommand_ = nullptr;
    Command* toggleZoomBarCommand_ = nullptr;
};

} // namespace qb
