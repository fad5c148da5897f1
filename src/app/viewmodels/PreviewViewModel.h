#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/DocumentWindowViewModel.h"
#include "app/viewmodels/PreviewApplications.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContent.h"
#include "core/scheduling/IDelayScheduler.h"

#include "app/viewmodels/Task.h"
#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class DocumentPaneViewModel;
class FileDocumentSession;
class TextSearchViewModel;
class UiThreadRelay;

// Everything the preview window shows for one file: which presentation is visible
// (text, large text or hex through a document pane, a picture, a video page or the
// "cannot be previewed" page), the information line, the picture's zoom, the browse
// arrows, text/hex/formatted and word wrap, and the find bar. Changes are announced
// by name through propertyChanged, in the order the window relies on. What it shows
// alike with the editor is DocumentWindowViewModel's.
//
// A zoom step scales the picture into a new bitmap, within the display limits of the
// shared model; only one scaled bitmap is held at a time.
class PreviewViewModel : public DocumentWindowViewModel {
    Q_OBJECT

public:
    using SessionFactory = std::function<std::shared_ptr<FileDocumentSession>()>;
    using SiblingBrowser = std::function<Task<std::shared_ptr<PreviewViewModel>>(int)>;
    using OpenExternally = std::function<Task<void>()>;

    static constexpr std::chrono::milliseconds browseArrowsTime{5000};

    // The picture is the decoded picture for Image content and the poster for Video
    // content. A null scheduler is the shared one that does nothing.
    PreviewViewModel(const FileEntry& entry, const FilePreviewContent& content,
                     std::optional<ImageDocument> picture = std::nullopt,
                     IDelayScheduler* scheduler = nullptr,
                     std::shared_ptr<FileDocumentSession> session = nullptr,
                     SessionFactory sessionFactory = {}, QObject* parent = nullptr);
    ~PreviewViewModel() override;

    const std::optional<ImageDocument>& poster() const { return poster_; }

    const SiblingBrowser& showSiblingAsync() const { return showSiblingAsync_; }
    void setShowSiblingAsync(SiblingBrowser browser);
    const OpenExternally& openExternallyAsync() const { return openExternallyAsync_; }
    void setOpenExternallyAsync(OpenExternally open);
    const std::optional<PreviewApplications>& applications() const { return applications_; }
    void setApplications(std::optional<PreviewApplications> applications);

    bool fitToWindow() const { return fitToWindow_; }
    bool areBrowseArrowsVisible() const { return areBrowseArrowsVisible_; }

    QString title() const override;
    bool isVideoVisible() const { return content_.kind == PreviewKind::Video; }
    bool isVideoPosterMissing() const { return isVideoVisible() && !poster_; }
    bool isUnsupportedVisible() const;
    bool documentStatusVisible() const { return document_ != nullptr; }
    // What the window says under the content about the file itself: that another program
    // changed it on disk (and it was read again); empty otherwise.
    QString noticeText() const {
        return reloadedOnChange_ ? changedOnDiskText(*reloadedOnChange_) : QString();
    }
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

    void showBrowseArrows();
    void setViewport(double width, double height);
    void fitZoom();
    // A missing model is an argument error naming "previous".
    void continueZoomFrom(const PreviewViewModel* previous);
    void switchView(bool hex) override;
    void retranslate() override;
    void dispose() override;

    // The largest factor a step may reach for this picture.
    double zoomLimit() const override;

private:
    void applyZoomStep() override;
    void updateZoomView();
    double fitZoomToAvailableSpace() const;
    void setBrowseArrowsVisible(bool value);
    void onDocumentLinesChanged() override;
    // The file changed on disk: it is read again, and the notice says so.
    void onDocumentChangedOnDisk() override;
    Task<void> reloadChangedAsync();
    QString infoFor() const;

    IDelayScheduler* scheduler_;
    std::optional<ImageDocument> poster_;
    OpenExternally openExternallyAsync_;
    std::optional<PreviewApplications> applications_;
    SiblingBrowser showSiblingAsync_;
    DelayHandle arrowTimer_;
    SessionFactory sessionFactory_;
    double viewportWidth_ = 0;
    double viewportHeight_ = 0;
    bool fitToWindow_ = true;
    bool areBrowseArrowsVisible_ = false;
    // Once the file changed on disk: whether it was read again.
    std::optional<bool> reloadedOnChange_;
};

} // namespace qb
