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

// Halves go to the even neighbour, as the zoom text always did.
QString percentText(double factor) {
    return QString::number(static_cast<qint64>(std::nearbyint(factor * 100.0)));
}

} // namespace

PreviewViewModel::PreviewViewModel(const FileEntry& entry, const FilePreviewContent& content,
                                   std::optional<ImageDocument> picture, IDelayScheduler* scheduler,
                                   std::shared_ptr<FileDocumentSession> session,
                                   SessionFactory sessionFactory, QObject* parent)
    : QObject(parent), entry_(entry), scheduler_(scheduler ? scheduler : &NullDelayScheduler::instance()),
      relay_(std::make_unique<UiThreadRelay>()), alive_(std::make_shared<bool>(true)),
      sessionFactory_(std::move(sessionFactory)), content_(content) {
    if (content.kind == PreviewKind::Binary) {
        auto owned =
            session
                ? session
                : std::shared_ptr<FileDocumentSession>(FileDocumentSession::openBytes(content.data, nullptr));
        attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(owned), true, false, true));
    } else if (content.kind == PreviewKind::Text && session) {
        isLargeText_ = true;
        attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(session), true, true, true));
    } else if (session) {
        session->dispose();
    }
    if (content.kind == PreviewKind::Image && picture && !picture->bitmap().isNull()) {
        content_.width = picture->width();
        content_.height = picture->height();
        content_.depth = picture->depth();
        content_.hasAlpha = picture->hasAlpha();
        image_ = std::move(picture);
    } else if (content.kind == PreviewKind::Video && picture && !picture->bitmap().isNull()) {
        poster_ = std::move(picture);
    }
    search_ = std::make_unique<TextSearchViewModel>();
    retranslate();
    if (isImageVisible())
        updateZoomView();
}

PreviewViewModel::~PreviewViewModel() {
    dispose();
    *alive_ = false;
}

void PreviewViewModel::notify(const char* name) {
    Q_EMIT propertyChanged(QString::fromLatin1(name));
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

void PreviewViewModel::setFormattedPreferred(bool value) {
    if (formattedPreferred_ == value)
        return;
    formattedPreferred_ = value;
    notify("ShowFormatted");
    raiseViewChecks();
}

void PreviewViewModel::setShowFileInfo(bool value) {
    if (showFileInfo_ == value)
        return;
    showFileInfo_ = value;
    notify("ShowFileInfo");
}

void PreviewViewModel::setShowZoomBar(bool value) {
    if (showZoomBar_ == value)
        return;
    showZoomBar_ = value;
    notify("ShowZoomBar");
    notify("IsZoomBarVisible");
}

void PreviewViewModel::setWordWrap(bool value) {
    if (wordWrap_ == value)
        return;
    wordWrap_ = value;
    notify("WordWrap");
}

void PreviewViewModel::setIsSearchOpen(bool value) {
    if (isSearchOpen_ == value)
        return;
    isSearchOpen_ = value;
    notify("IsSearchOpen");
    notify("IsSearchVisible");
}

void PreviewViewModel::setInfoText(const QString& value) {
    if (infoText_ == value)
        return;
    infoText_ = value;
    notify("InfoText");
}

void PreviewViewModel::setBrowseArrowsVisible(bool value) {
    if (areBrowseArrowsVisible_ == value)
        return;
    areBrowseArrowsVisible_ = value;
    notify("AreBrowseArrowsVisible");
}

void PreviewViewModel::setDisplayedBitmap(QImage bitmap) {
    // The previous bitmap goes when the last reference does, after the window has
    // taken the new one.
    QImage previous = std::exchange(displayedBitmap_, std::move(bitmap));
    notify("DisplayedBitmap");
}

QString PreviewViewModel::title() const {
    return loc("dialog.preview.title", {{QStringLiteral("name"), entry_.name}});
}

bool PreviewViewModel::isTextVisible() const {
    return content_.kind == PreviewKind::Text && !isLargeText_ && !document_;
}

bool PreviewViewModel::isLargeTextVisible() const {
    return document_ && document_->isTextShown();
}

bool PreviewViewModel::isHexVisible() const {
    return document_ && document_->showHex();
}

bool PreviewViewModel::isUnsupportedVisible() const {
    return !isTextVisible() && !isLargeTextVisible() && !isImageVisible() && !isHexVisible() &&
           content_.kind != PreviewKind::Video;
}

bool PreviewViewModel::canShowFormatted() const {
    return content_.kind == PreviewKind::Text && !isLargeText_ && MarkdownFiles::isMarkdown(entry_.name);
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

void PreviewViewModel::closeSearch() {
    setIsSearchOpen(false);
    search_->setQuery(QString());
}

void PreviewViewModel::showBrowseArrows() {
    if (!canBrowseSiblings())
        return;
    if (arrowTimer_)
        arrowTimer_->dispose();
    setBrowseArrowsVisible(true);
    std::weak_ptr<bool> alive = alive_;
    arrowTimer_ = scheduler_->schedule(browseArrowsTime, [this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            setBrowseArrowsVisible(false);
    });
}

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
    const double width = qMax(image_->width(), 1);
    const double height = qMax(image_->height(), 1);
    const double bySide = maximumDisplayedSide / qMax(width, height);
    const double byArea = std::sqrt(static_cast<double>(maximumDisplayedPixels) / (width * height));
    return qMin(maximumZoom, qMin(bySide, byArea));
}

void PreviewViewModel::zoomIn() {
    if (!isImageVisible())
        return;
    zoom_ = qMin(qMin(zoom_ * zoomStep, maximumZoom), zoomLimit());
    fitToWindow_ = false;
    updateZoomView();
}

void PreviewViewModel::zoomOut() {
    if (!isImageVisible())
        return;
    zoom_ = qMin(qMax(zoom_ / zoomStep, minimumZoom), zoomLimit());
    fitToWindow_ = false;
    updateZoomView();
}

void PreviewViewModel::resetZoom() {
    if (!isImageVisible())
        return;
    zoom_ = qMin(1.0, zoomLimit());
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

void PreviewViewModel::continueZoomFrom(const PreviewViewModel* previous) {
    if (!previous)
        throw ArgumentNullException(QStringLiteral("previous"));
    if (!isImageVisible() || !previous->isImageVisible() || previous->fitToWindow_)
        return;
    zoom_ = qMin(previous->zoom_, zoomLimit());
    fitToWindow_ = false;
    updateZoomView();
}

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
    const int width = qMax(1, static_cast<int>(qMin(image_->width() * factor, 1e9)));
    const int height = qMax(1, static_cast<int>(qMin(image_->height() * factor, 1e9)));
    ImageDocument scaled = image_->scaledKeepingAspect(width, height);
    QImage shown =
        content_.hasAlpha ? ImageTransparency::onCheckerboard(scaled.bitmap()) : scaled.bitmap().copy();
    scaled.dispose();
    setDisplayedBitmap(std::move(shown));
    zoom_ = factor;
    setZoomText();
}

void PreviewViewModel::setZoomText() {
    const QString text = loc("dialog.preview.zoom_level", {{QStringLiteral("percent"), percentText(zoom_)}});
    if (zoomText_ == text)
        return;
    zoomText_ = text;
    notify("ZoomText");
}

void PreviewViewModel::switchView(bool hex) {
    if (content_.kind != PreviewKind::Text || hex == isHexVisible())
        return;
    if (isLargeText_ && document_) {
        document_->setShowHex(hex);
    } else if (hex) {
        std::shared_ptr<FileDocumentSession> session = sessionFactory_ ? sessionFactory_() : nullptr;
        if (!session) {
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

void PreviewViewModel::raiseViewChecks() {
    notify("IsFormattedViewChecked");
    notify("IsTextViewChecked");
    notify("CanWrapText");
}

void PreviewViewModel::attachDocument(std::unique_ptr<DocumentPaneViewModel> pane) {
    detachDocument();
    document_ = std::move(pane);
    std::weak_ptr<bool> alive = alive_;
    // The line index reports from its own thread; the relay brings it here, and a
    // report after the window closed finds the guard gone.
    connect(
        document_.get(), &DocumentPaneViewModel::linesChanged, this,
        [this, alive] {
            relay_->post([this, alive] {
                const auto flag = alive.lock();
                if (flag && *flag && !disposed_)
                    onDocumentLinesChanged();
            });
        },
        Qt::DirectConnection);
}

void PreviewViewModel::detachDocument() {
    if (!document_)
        return;
    disconnect(document_.get(), nullptr, this, nullptr);
    if (document_->ownsSession())
        document_->dispose();
    document_.reset();
}

void PreviewViewModel::onDocumentLinesChanged() {
    retranslate();
}

QString PreviewViewModel::infoFor() const {
    const auto size = [this] {
        return LocArg{QStringLiteral("size"), PreviewSizeFormat::format(content_.fileSize)};
    };
    if (isTextVisible())
        return loc("dialog.preview.text_info",
                   {{QStringLiteral("encoding"), content_.encoding},
                    {QStringLiteral("lines"), QString::number(content_.lineCount)},
                    size()});
    if (isLargeTextVisible())
        return loc("dialog.preview.text_info", {{QStringLiteral("encoding"), content_.encoding},
                                                {QStringLiteral("lines"), document_->lineCountText()},
                                                size()});
    if (isHexVisible()) {
        const auto snapshot = document_->session()->document()->snapshot();
        return loc(
            "dialog.preview.hex_info",
            {{QStringLiteral("bytes"), QLocale().toString(snapshot ? snapshot->length() : 0)}, size()});
    }
    if (isImageVisible())
        return loc("dialog.preview.image_info",
                   {{QStringLiteral("format"),
                     content_.imageFormat.isEmpty() ? QStringLiteral("-") : content_.imageFormat},
                    {QStringLiteral("width"), QString::number(content_.width)},
                    {QStringLiteral("height"), QString::number(content_.height)},
                    {QStringLiteral("depth"), QString::number(content_.depth)},
                    {QStringLiteral("alpha"), loc(content_.hasAlpha ? "common.yes" : "common.no")},
                    size()});
    if (content_.kind == PreviewKind::Video) {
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
          "VideoNoFrameText", "PreviousImageTip", "NextImageTip"})
        notify(name);
    search_->retranslate();
    setInfoText(infoFor());
    if (document_)
        document_->retranslate();
    if (isImageVisible())
        setZoomText();
}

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
