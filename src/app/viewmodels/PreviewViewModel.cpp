/*
 * Turns one previewed file into what a window shows: plain text, large text, hex, a picture, a
 * video or the unsupported notice. The constructor opens the content, and from then on the visible
 * view decides the info line, while the zoom methods all end in updateZoomView, which renders the
 * bitmap to display. Changes reach the window as notifications by property name, so state has to
 * be stored before its name is announced. A view switch or a reload of a changed document
 * therefore finishes with retranslate, which recomputes the info line too. The texts are looked up
 * at each read, and dispose releases everything once.
 */
#include "app/viewmodels/PreviewViewModel.h"

#include "app/imaging/ImageTransparency.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextDecoding.h"
#include "core/loc/Loc.h"
#include "core/markdown/MarkdownFiles.h"
#include "core/preview/PreviewSizeFormat.h"
#include "core/scheduling/NullDelayScheduler.h"
#include "core/video/VideoMetadata.h"

#include <QLocale>
#include <cmath>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

// A null scheduler is replaced by the shared NullDelayScheduler, so showBrowseArrows can use
// scheduler_ without a check.
PreviewViewModel::PreviewViewModel(const FileEntry& entry, const FilePreviewContent& content,
                                   std::optional<ImageDocument> picture, IDelayScheduler* scheduler,
                                   std::shared_ptr<FileDocumentSession> session,
                                   SessionFactory sessionFactory, QObject* parent)
    : DocumentWindowViewModel(entry, content, parent),
      scheduler_(scheduler ? scheduler : &NullDelayScheduler::instance()),
      sessionFactory_(std::move(sessionFactory)) {
    // Must come before the move into poster_ below, because both use the same picture.
    openContent(std::move(session), picture, true);
    // A video whose picture has a null bitmap gets no poster; poster_ then stays empty.
    if (content.kind == PreviewKind::Video && picture && !picture->bitmap().isNull())
        poster_ = std::move(picture);
    retranslate();
    if (isImageVisible())
        updateZoomView();
}

PreviewViewModel::~PreviewViewModel() {
    dispose();
}

void PreviewViewModel::setShowSiblingAsync(SiblingBrowser browser) {
    showSiblingAsync_ = std::move(browser);
    notify("ShowSiblingAsync");
    notify("CanBrowseSiblings");
}

void PreviewViewModel::setOpenExternallyAsync(OpenExternally open) {
    openExternallyAsync_ = std::move(open);
    notify("OpenExternallyAsync");
    notify("CanOpenExternally");
}

void PreviewViewModel::setApplications(std::optional<PreviewApplications> applications) {
    applications_ = std::move(applications);
    notify("Applications");
    notify("CanOpenWithApplication");
}

// showBrowseArrows calls this each time it runs, so the equality check keeps repeated calls from
// notifying again while the arrows are already shown.
void PreviewViewModel::setBrowseArrowsVisible(bool value) {
    if (areBrowseArrowsVisible_ == value)
        return;
    areBrowseArrowsVisible_ = value;
    notify("AreBrowseArrowsVisible");
}

QString PreviewViewModel::title() const {
    return loc("dialog.preview.title", {{QStringLiteral("name"), entry_.name}});
}

// Video is tested by its kind rather than by a visible picture, so a video without a frame still
// does not count as unsupported.
bool PreviewViewModel::isUnsupportedVisible() const {
    return !isTextVisible() && !isLargeTextVisible() && !isImageVisible() && !isHexVisible() &&
           content_.kind != PreviewKind::Video;
}

QString PreviewViewModel::unsupportedMessage() const {
    return loc("dialog.preview.unsupported_message");
}
QString PreviewViewModel::closeText() const {
    return loc("common.close");
}
QString PreviewViewModel::zoomInTip() const {
    return loc("dialog.preview.zoom_in");
}
QString PreviewViewModel::zoomOutTip() const {
    return loc("dialog.preview.zoom_out");
}
QString PreviewViewModel::zoomResetTip() const {
    return loc("dialog.preview.zoom_reset");
}
QString PreviewViewModel::zoomFitText() const {
    return loc("dialog.preview.zoom_fit");
}
QString PreviewViewModel::zoomFitTip() const {
    return loc("dialog.preview.zoom_fit_tip");
}
QString PreviewViewModel::loadingText() const {
    return loc("dialog.preview.loading");
}
QString PreviewViewModel::openVideoText() const {
    return loc("dialog.preview.video_open");
}
QString PreviewViewModel::openWithText() const {
    return loc("context.open_with");
}
QString PreviewViewModel::noApplicationsText() const {
    return loc("dialog.preview.no_applications");
}
QString PreviewViewModel::videoNoFrameText() const {
    return loc("dialog.preview.video_no_frame");
}
QString PreviewViewModel::previousImageTip() const {
    return loc("dialog.preview.previous_image");
}
QString PreviewViewModel::nextImageTip() const {
    return loc("dialog.preview.next_image");
}

// Shows the arrows and restarts the countdown: the pending hide is disposed first, otherwise an
// earlier timer would hide them too soon after a later call.
void PreviewViewModel::showBrowseArrows() {
    if (!canBrowseSiblings())
        return;
    if (arrowTimer_)
        arrowTimer_->dispose();
    setBrowseArrowsVisible(true);
    // The callback may outlive this object, so it holds only a weak reference and checks the flag
    // before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    arrowTimer_ = scheduler_->schedule(browseArrowsTime, [this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            setBrowseArrowsVisible(false);
    });
}

// Sizes are compared with the last stored ones, so small drifts add up until they count: from 800
// x 600, a width of 800.4 is ignored and 800.5 is taken. The size is stored even when a chosen
// zoom is in force, ready for a later fit.
void PreviewViewModel::setViewport(double width, double height) {
    if (std::abs(width - viewportWidth_) < 0.5 && std::abs(height - viewportHeight_) < 0.5)
        return;
    viewportWidth_ = width;
    viewportHeight_ = height;
    if (isImageVisible() && fitToWindow_)
        updateZoomView();
}

double PreviewViewModel::zoomLimit() const {
    if (!image_)
        return maximumZoom;
    return zoomLimitFor(qMax(image_->width(), 1), qMax(image_->height(), 1));
}

// Expects zoom_ to hold the new value already. Fit mode has to be off before the update, which
// would otherwise replace zoom_ with the fit factor.
void PreviewViewModel::applyZoomStep() {
    fitToWindow_ = false;
    updateZoomView();
}

void PreviewViewModel::fitZoom() {
    if (!isImageVisible())
        return;
    zoom_ = fitZoomToAvailableSpace();
    fitToWindow_ = true;
    updateZoomView();
}

// Carries a chosen zoom over to the next picture, capped by this picture's own limit: 4.0 becomes
// 2.5 where the limit is 2.5. If the previous one was fitted to its window, nothing changes here.
void PreviewViewModel::continueZoomFrom(const PreviewViewModel* previous) {
    if (!previous)
        throw ArgumentNullException(QStringLiteral("previous"));
    if (!isImageVisible() || !previous->isImageVisible() || previous->fitToWindow_)
        return;
    zoom_ = qMin(previous->zoom_, zoomLimit());
    fitToWindow_ = false;
    updateZoomView();
}

// The tighter side decides: a 1600 x 900 picture in an 800 x 600 viewport gives min(0.5, 0.67) =
// 0.5. Small pictures are enlarged, so 400 x 300 gives 2.0. Raising each size to at least 1 avoids
// a division by zero and a zero factor.
double PreviewViewModel::fitZoomToAvailableSpace() const {
    if (!image_)
        return zoom_;
    return qMin(qMax(viewportWidth_, 1.0) / qMax(image_->width(), 1),
                qMax(viewportHeight_, 1.0) / qMax(image_->height(), 1));
}

void PreviewViewModel::updateZoomView() {
    if (!image_ || image_->bitmap().isNull())
        return;
    const double factor = fitToWindow_ ? fitZoomToAvailableSpace() : zoom_;
    // The cap at 1e9 is applied before the cast, since converting a double beyond the range of int
    // is undefined; the lower bound keeps very small zooms at one pixel.
    const int width = qMax(1, static_cast<int>(qMin(image_->width() * factor, 1e9)));
    const int height = qMax(1, static_cast<int>(qMin(image_->height() * factor, 1e9)));
    ImageDocument scaled = image_->scaledKeepingAspect(width, height);
    // The copy owns its pixels, so it does not depend on the scaled document disposed next.
    QImage shown =
        content_.hasAlpha ? ImageTransparency::onCheckerboard(scaled.bitmap()) : scaled.bitmap().copy();
    scaled.dispose();
    setDisplayedBitmap(std::move(shown));
    // In fit mode this records the factor really used, so a later zoom step starts from the size
    // on screen.
    zoom_ = factor;
    updateZoomText();
}

// Large text keeps its document and only flips the display mode. Small text has no document of its
// own, so one is attached for hex and detached on the way back.
void PreviewViewModel::switchView(bool hex) {
    if (content_.kind != PreviewKind::Text || hex == isHexVisible())
        return;
    if (isLargeText_ && document_) {
        document_->setShowHex(hex);
    } else if (hex) {
        std::shared_ptr<FileDocumentSession> session = sessionFactory_ ? sessionFactory_() : nullptr;
        if (!session) {
            // Without a session from the factory, the hex view shows the loaded text encoded
            // again, in its own encoding or utf-8 when none is known, not bytes read from the
            // file.
            const QString name = content_.encoding.isEmpty() ? QStringLiteral("utf-8") : content_.encoding;
            session = FileDocumentSession::openBytes(TextDecoding::encode(content_.text, name),
                                                     TextCodec::forName(name));
        }
        attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(session), true, false, true));
        document_->setShowHex(true);
    } else {
        detachDocument();
    }
    notify("Document");
    notify("ShowHexView");
    raiseViewChecks();
    for (const char* name : {"IsTextVisible", "IsLargeTextVisible", "IsHexVisible", "IsUnsupportedVisible",
                             "IsSearchAvailable", "IsSearchVisible", "DocumentStatusVisible"})
        notify(name);
    retranslate();
}

void PreviewViewModel::onDocumentLinesChanged() {
    retranslate();
}

// Nobody awaits this reload; its outcome arrives through the notifications it sends.
void PreviewViewModel::onDocumentChangedOnDisk() {
    auto reloading = reloadChangedAsync();
    (void)reloading;
}

Task<void> PreviewViewModel::reloadChangedAsync() {
    // The task is named before it is awaited, as PanelWork asks of its callers.
    auto reloading = reloadDocumentAsync();
    const bool reloaded = co_await std::move(reloading);
    if (reloaded) {
        notify("Document");
        notify("ShowHexView");
        raiseViewChecks();
        for (const char* name :
             {"IsTextVisible", "IsLargeTextVisible", "IsHexVisible", "IsUnsupportedVisible",
              "IsSearchAvailable", "IsSearchVisible", "DocumentStatusVisible"})
            notify(name);
        retranslate();
    }
    // Stored on failure as well. The retranslate above announced NoticeText while the old value
    // still stood, so it is announced once more after this assignment.
    reloadedOnChange_ = reloaded;
    notify("NoticeText");
}

// The first matching view wins. Large text takes its line count from the document, which is why a
// change of its lines runs retranslate again.
QString PreviewViewModel::infoFor() const {
    const auto size = [this] {
        return LocArg{QStringLiteral("size"), PreviewSizeFormat::format(content_.fileSize)};
    };
    if (isTextVisible())
        return textInfo(QString::number(content_.lineCount), content_.fileSize);
    if (isLargeTextVisible())
        return textInfo(document_->lineCountText(), content_.fileSize);
    if (isHexVisible()) {
        const auto snapshot = document_->session()->document()->snapshot();
        // A document without a snapshot is reported as 0 bytes.
        return loc(
            "dialog.preview.hex_info",
            {{QStringLiteral("bytes"), QLocale().toString(snapshot ? snapshot->length() : 0)}, size()});
    }
    if (isImageVisible())
        return imageInfo();
    if (content_.kind == PreviewKind::Video) {
        // Dimensions and duration appear only when both width and duration are known; otherwise
        // the line gives just the file size.
        if (content_.width >= 1 && content_.duration > 0) {
            VideoMetadata metadata;
            metadata.duration = content_.duration;
            return loc("dialog.preview.video_info_details",
                       {{QStringLiteral("width"), QString::number(content_.width)},
                        {QStringLiteral("height"), QString::number(content_.height)},
                        {QStringLiteral("duration"), metadata.formattedDuration()},
                        size()});
        }
        return loc("dialog.preview.video_info", {size()});
    }
    return loc("dialog.preview.unsupported_info", {size()});
}

void PreviewViewModel::retranslate() {
    for (const char* name :
         {"Title", "UnsupportedMessage", "CloseText", "ZoomInTip", "ZoomOutTip", "ZoomResetTip",
          "ZoomFitText", "ZoomFitTip", "LoadingText", "OpenVideoText", "OpenWithText", "NoApplicationsText",
          "VideoNoFrameText", "PreviousImageTip", "NextImageTip", "NoticeText"})
        notify(name);
    search_->retranslate();
    setInfoText(infoFor());
    if (document_)
        document_->retranslate();
    if (isImageVisible())
        updateZoomText();
}

// Runs from the destructor and may be called earlier; the flag makes later calls do nothing. The
// timer goes first, so no pending hide is left while the rest is released.
void PreviewViewModel::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    if (arrowTimer_) {
        arrowTimer_->dispose();
        arrowTimer_.reset();
    }
    displayedBitmap_ = QImage();
    if (image_)
        image_->dispose();
    if (poster_)
        poster_->dispose();
    content_.text.clear();
    content_.data.clear();
    sessionFactory_ = {};
    detachDocument();
}

} // namespace qb
