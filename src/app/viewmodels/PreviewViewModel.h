#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/PreviewApplications.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContent.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class DocumentPaneViewModel;
class FileDocumentSession;
class TextSearchViewModel;
class UiThreadRelay;

// Everything the preview window shows for one file: which presentation is visible
// (text, large text or hex through a document pane, a picture, a video page or the
// "cannot be previewed" page), the information line, the picture's zoom, the browse
// arrows, text/hex/formatted and word wrap, and the find bar. Changes are announced
// by name through propertyChanged, in the order the window relies on.
//
// A zoom step scales the picture into a new bitmap; the step stops at the largest
// factor whose bitmap stays within 16,384 pixels a side and 64 Mpx, so a large photo
// zoomed in never asks for gigabytes. Only one scaled bitmap is held at a time.
class PreviewViewModel : public QObject {
    Q_OBJECT

public:
    using SessionFactory = std::function<std::shared_ptr<FileDocumentSession>()>;
    using SiblingBrowser = std::function<Task<std::shared_ptr<PreviewViewModel>>(int)>;
    using OpenExternally = std::function<Task<void>()>;

    static constexpr double maximumZoom = 8.0;
    static constexpr double minimumZoom = 0.1;
    static constexpr double zoomStep = 1.25;
    static constexpr int maximumDisplayedSide = 16384;
    static constexpr qint64 maximumDisplayedPixels = 64LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds browseArrowsTime{5000};

    // The picture is the decoded picture for Image content and the poster for Video
    // content. A null scheduler is the shared one that does nothing.
    PreviewViewModel(const FileEntry& entry, const FilePreviewContent& content,
                     std::optional<ImageDocument> picture = std::nullopt,
                     IDelayScheduler* scheduler = nullptr,
                     std::shared_ptr<FileDocumentSession> session = nullptr,
                     SessionFactory sessionFactory = {}, QObject* parent = nullptr);
    ~PreviewViewModel() override;

    const FileEntry& entry() const { return entry_; }
    const FilePreviewContent& content() const { return content_; }
    const std::optional<ImageDocument>& image() const { return image_; }
    const std::optional<ImageDocument>& poster() const { return poster_; }
    DocumentPaneViewModel* document() const { return document_.get(); }
    TextSearchViewModel* search() const { return search_.get(); }
    const QImage& displayedBitmap() const { return displayedBitmap_; }

    const SiblingBrowser& showSiblingAsync() const { return showSiblingAsync_; }
    void setShowSiblingAsync(SiblingBrowser browser);
    const OpenExternally& openExternallyAsync() const { return openExternallyAsync_; }
    void setOpenExternallyAsync(OpenExternally open);
    const std::optional<PreviewApplications>& applications() const { return applications_; }
    void setApplications(std::optional<PreviewApplications> applications);
    const std::optional<QString>& localDirectory() const { return localDirectory_; }
    void setLocalDirectory(std::optional<QString> directory) { localDirectory_ = std::move(directory); }

    const QString& infoText() const { return infoText_; }
    const QString& zoomText() const { return zoomText_; }
    double zoom() const { return zoom_; }
    bool fitToWindow() const { return fitToWindow_; }
    bool isLargeText() const { return isLargeText_; }
    bool formattedPreferred() const { return formattedPreferred_; }
    // The window's Text and Formatted items.
    void setFormattedPreferred(bool value);
    bool showFileInfo() const { return showFileInfo_; }
    void setShowFileInfo(bool value);
    bool showZoomBar() const { return showZoomBar_; }
    void setShowZoomBar(bool value);
    bool areBrowseArrowsVisible() const { return areBrowseArrowsVisible_; }
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool value);
    bool isSearchOpen() const { return isSearchOpen_; }
    void setIsSearchOpen(bool value);

    QString title() const;
    bool isTextVisible() const;
    bool isLargeTextVisible() const;
    bool isHexVisible() const;
    bool canSwitchView() const { return content_.kind == PreviewKind::Text; }
    bool isImageVisible() const { return content_.kind == PreviewKind::Image && image_.has_value(); }
    bool isVideoVisible() const { return content_.kind == PreviewKind::Video; }
    bool isVideoPosterMissing() const { return isVideoVisible() && !poster_; }
    bool isUnsupportedVisible() const;
    bool canShowFormatted() const;
    bool showFormatted() const { return canShowFormatted() && formattedPreferred_; }
    bool isFormattedViewChecked() const { return showFormatted() && !isHexVisible(); }
    bool isTextViewChecked() const { return !showFormatted() && !isHexVisible(); }
    bool canWrapText() const { return !showFormatted() && (isTextVisible() || isLargeTextVisible()); }
    bool isSearchAvailable() const { return isTextVisible() || isLargeTextVisible() || isHexVisible(); }
    bool isSearchVisible() const { return isSearchOpen_ && isSearchAvailable(); }
    bool documentStatusVisible() const { return document_ != nullptr; }
    bool isZoomBarVisible() const { return isImageVisible() && showZoomBar_; }
    bool canBrowseSiblings() const {
        return (isImageVisible() || isVideoVisible()) && bool(showSiblingAsync_);
    }
    bool canOpenExternally() const { return bool(openExternallyAsync_); }
    bool canOpenWithApplication() const { return applications_.has_value(); }

    QString unsupportedMessage() const;
    QString closeText() const;
    QString zoomInTip() const;
    QString zoomOutTip() const;
    QString zoomResetTip() const;
    QString zoomFitText() const;
    QString zoomFitTip() const;
    QString loadingText() const;
    QString openVideoText() const;
    QString openWithText() const;
    QString noApplicationsText() const;
    QString videoNoFrameText() const;
    QString previousImageTip() const;
    QString nextImageTip() const;

    void toggleWordWrap() { setWordWrap(!wordWrap_); }
    void toggleFileInfo() { setShowFileInfo(!showFileInfo_); }
    void toggleZoomBar() { setShowZoomBar(!showZoomBar_); }
    void closeSearch();
    void showBrowseArrows();
    void setViewport(double width, double height);
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void fitZoom();
    // A missing model is an argument error naming "previous".
    void continueZoomFrom(const PreviewViewModel* previous);
    void switchView(bool hex);
    void raiseViewChecks();
    void retranslate();
    void dispose();

    // The largest factor a step may reach for this picture.
    double zoomLimit() const;

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    void notify(const char* name);
    void updateZoomView();
    double fitZoomToAvailableSpace() const;
    void setZoomText();
    void setInfoText(const QString& value);
    void setBrowseArrowsVisible(bool value);
    void setDisplayedBitmap(QImage bitmap);
    void attachDocument(std::unique_ptr<DocumentPaneViewModel> pane);
    void detachDocument();
    void onDocumentLinesChanged();
    QString infoFor() const;

    FileEntry entry_;
    std::optional<ImageDocument> image_;
    IDelayScheduler* scheduler_;
    std::optional<ImageDocument> poster_;
    OpenExternally openExternallyAsync_;
    std::optional<PreviewApplications> applications_;
    SiblingBrowser showSiblingAsync_;
    DelayHandle arrowTimer_;
    std::unique_ptr<UiThreadRelay> relay_;
    std::shared_ptr<bool> alive_;
    SessionFactory sessionFactory_;
    std::unique_ptr<DocumentPaneViewModel> document_;
    QImage displayedBitmap_;
    FilePreviewContent content_;
    std::unique_ptr<TextSearchViewModel> search_;
    std::optional<QString> localDirectory_;
    QString infoText_;
    QString zoomText_;
    double zoom_ = 1.0;
    double viewportWidth_ = 0;
    double viewportHeight_ = 0;
    bool isLargeText_ = false;
    bool formattedPreferred_ = true;
    bool showFileInfo_ = true;
    bool showZoomBar_ = true;
    bool fitToWindow_ = true;
    bool areBrowseArrowsVisible_ = false;
    bool wordWrap_ = false;
    bool isSearchOpen_ = false;
    bool disposed_ = false;
};

} // namespace qb
