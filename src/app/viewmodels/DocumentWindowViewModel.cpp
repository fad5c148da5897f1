/*
 * Holds the state behind a window that shows one file as text, picture or hex, and tells the view
 * of changes by property name. openContent gives a session to a document pane or disposes it, and
 * keeps a decoded picture. attachDocument wires a pane's signals to this model, with line index
 * news brought over by a relay. A reload opens the file again on a worker and swaps in a new pane
 * with the same settings. Setters and zoom steps keep their values within limits and notify
 * through the same signal.
 */
#include "app/viewmodels/DocumentWindowViewModel.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/documents/FileDocumentSession.h"
#include "core/loc/Loc.h"
#include "core/markdown/MarkdownFiles.h"
#include "core/preview/PreviewSizeFormat.h"

#include <cmath>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

DocumentWindowViewModel::DocumentWindowViewModel(const FileEntry& entry, const FilePreviewContent& content,
                                                 QObject* parent)
    : QObject(parent), entry_(entry), content_(content), relay_(std::make_shared<UiThreadRelay>()),
      alive_(std::make_shared<bool>(true)), search_(std::make_unique<TextSearchViewModel>()) {}

// Calls already posted to the relay test this flag before they use the model, so clearing it turns
// the late ones into no-ops.
DocumentWindowViewModel::~DocumentWindowViewModel() {
    *alive_ = false;
}

// Takes over the session in each case: a pane that owns it gets it, or it is disposed here. Binary
// content always gets a pane, over the bytes in content_ when no session came. Text gets one only
// with a session; without it the text counts as small and isTextVisible applies.
void DocumentWindowViewModel::openContent(std::shared_ptr<FileDocumentSession> session,
                                          std::optional<ImageDocument>& picture, bool readOnly) {
    if (content_.kind == PreviewKind::Binary) {
        std::shared_ptr<FileDocumentSession> owned =
            session ? std::move(session)
                    : std::shared_ptr<FileDocumentSession>(
                          FileDocumentSession::openBytes(content_.data, nullptr));
        attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(owned), readOnly, false, true));
    } else if (content_.kind == PreviewKind::Text && session) {
        // Set before attaching, so documentAttached already finds the flag in place.
        isLargeText_ = true;
        attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(session), readOnly, true, true));
    } else if (session) {
        session->dispose();
    }
    // The sizes are read before the picture is moved away. The reset is needed because a
    // moved-from optional still counts as filled; it tells the caller that the picture was taken.
    // A picture that is not used stays with the caller.
    if (content_.kind == PreviewKind::Image && picture && !picture->bitmap().isNull()) {
        content_.width = picture->width();
        content_.height = picture->height();
        content_.depth = picture->depth();
        content_.hasAlpha = picture->hasAlpha();
        image_ = std::move(picture);
        picture.reset();
    }
}

// Listeners tell properties apart by this string, so a name changed here must change on their side
// as well.
void DocumentWindowViewModel::notify(const char* name) {
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

bool DocumentWindowViewModel::isTextVisible() const {
    return content_.kind == PreviewKind::Text && !isLargeText_ && !document_;
}

bool DocumentWindowViewModel::isLargeTextVisible() const {
    return document_ && document_->isTextShown();
}

bool DocumentWindowViewModel::isHexVisible() const {
    return document_ && document_->showHex();
}

// Formatted view is for small text only: large text shown through a pane is excluded even if its
// name is a Markdown one.
bool DocumentWindowViewModel::canShowFormatted() const {
    return content_.kind == PreviewKind::Text && !isLargeText_ && MarkdownFiles::isMarkdown(entry_.name);
}

void DocumentWindowViewModel::setFormattedPreferred(bool value) {
    // An equal value ends here, so a control that writes back what it was just told starts no new
    // round of notifications. The other setters do the same.
    if (formattedPreferred_ == value)
        return;
    formattedPreferred_ = value;
    notify("ShowFormatted");
    raiseViewChecks();
}

void DocumentWindowViewModel::setWordWrap(bool value) {
    if (wordWrap_ == value)
        return;
    wordWrap_ = value;
    notify("WordWrap");
}

void DocumentWindowViewModel::setShowFileInfo(bool value) {
    if (showFileInfo_ == value)
        return;
    showFileInfo_ = value;
    notify("ShowFileInfo");
}

void DocumentWindowViewModel::setShowZoomBar(bool value) {
    if (showZoomBar_ == value)
        return;
    showZoomBar_ = value;
    notify("ShowZoomBar");
    notify("IsZoomBarVisible");
}

void DocumentWindowViewModel::setIsSearchOpen(bool value) {
    if (isSearchOpen_ == value)
        return;
    isSearchOpen_ = value;
    notify("IsSearchOpen");
    notify("IsSearchVisible");
}

Command* DocumentWindowViewModel::toggleWordWrapCommand() {
    // The command is made at the first request and the same pointer is returned from then on. Its
    // parent is this model, which therefore deletes it; callers must not.
    if (!toggleWordWrapCommand_)
        toggleWordWrapCommand_ = new Command([this](const QVariant&) { toggleWordWrap(); }, {}, this);
    return toggleWordWrapCommand_;
}

Command* DocumentWindowViewModel::toggleFileInfoCommand() {
    if (!toggleFileInfoCommand_)
        toggleFileInfoCommand_ = new Command([this](const QVariant&) { toggleFileInfo(); }, {}, this);
    return toggleFileInfoCommand_;
}

Command* DocumentWindowViewModel::toggleZoomBarCommand() {
    if (!toggleZoomBarCommand_)
        toggleZoomBarCommand_ = new Command([this](const QVariant&) { toggleZoomBar(); }, {}, this);
    return toggleZoomBarCommand_;
}

void DocumentWindowViewModel::closeSearch() {
    setIsSearchOpen(false);
    // Closing also empties the query, so the search does not keep an old one while its bar is
    // hidden.
    search_->setQuery(QString());
}

void DocumentWindowViewModel::setInfoText(const QString& value) {
    if (infoText_ == value)
        return;
    infoText_ = value;
    notify("InfoText");
}

// In the default rounding mode a zoom of 0.125 gives 12.5 and shows 12, while 0.375 gives 37.5 and
// shows 38. The view is notified only when the finished text differs.
void DocumentWindowViewModel::updateZoomText() {
    // Halves go to the even neighbour.
    const QString percent = QString::number(static_cast<qint64>(std::nearbyint(zoom_ * 100.0)));
    const QString text = loc("dialog.preview.zoom_level", {{QStringLiteral("percent"), percent}});
    if (zoomText_ == text)
        return;
    zoomText_ = text;
    notify("ZoomText");
}

void DocumentWindowViewModel::setDisplayedBitmap(QImage bitmap) {
    // The previous bitmap goes when the last reference does, after the window has
    // taken the new one.
    QImage previous = std::exchange(displayedBitmap_, std::move(bitmap));
    notify("DisplayedBitmap");
}

// Finds the largest zoom that respects the side, area and general limits together. Area grows with
// the square of the zoom, hence the root. If the limits were 8000 per side and 4 million pixels, a
// picture of 4000 by 1000 would get 2 by side but 1 by area, so 1 at most.
double DocumentWindowViewModel::zoomLimitFor(double width, double height) {
    const double bySide = maximumDisplayedSide / qMax(width, height);
    const double byArea = std::sqrt(static_cast<double>(maximumDisplayedPixels) / (width * height));
    return qMin(maximumZoom, qMin(bySide, byArea));
}

void DocumentWindowViewModel::zoomIn() {
    if (!isImageVisible())
        return;
    zoom_ = qMin(qMin(zoom_ * zoomStep, maximumZoom), zoomLimit());
    applyZoomStep();
}

void DocumentWindowViewModel::zoomOut() {
    if (!isImageVisible())
        return;
    // The order matters: the minimum is applied first and zoomLimit last, so a huge picture whose
    // limit lies below minimumZoom stays within its limit.
    zoom_ = qMin(qMax(zoom_ / zoomStep, minimumZoom), zoomLimit());
    applyZoomStep();
}

void DocumentWindowViewModel::resetZoom() {
    if (!isImageVisible())
        return;
    // Full size is the aim, but a picture too large for it gets its limit instead.
    zoom_ = qMin(1.0, zoomLimit());
    applyZoomStep();
}

void DocumentWindowViewModel::raiseViewChecks() {
    notify("IsFormattedViewChecked");
    notify("IsTextViewChecked");
    notify("CanWrapText");
}

void DocumentWindowViewModel::attachDocument(std::unique_ptr<DocumentPaneViewModel> pane) {
    detachDocument();
    document_ = std::move(pane);
    DocumentPaneViewModel* attached = document_.get();
    // Runs with document_ already set but before the signals below are connected.
    documentAttached(attached);
    connect(attached, &DocumentPaneViewModel::changedOnDisk, this, [this] {
        if (!disposed_)
            onDocumentChangedOnDisk();
    });
    std::weak_ptr<bool> alive = alive_;
    // The line index reports from its own thread, where this model may be going away at
    // the same moment: the call touches only the relay it holds, and the relay brings
    // it here.
    connect(
        attached, &DocumentPaneViewModel::linesChanged, this,
        [this, alive, relay = relay_] {
            // The model may be destroyed between the post and the call, so the flag is tested
            // first and disposed_, a member, is read only if the flag still holds.
            relay->post([this, alive] {
                const auto flag = alive.lock();
                if (flag && *flag && !disposed_)
                    onDocumentLinesChanged();
            });
        },
        Qt::DirectConnection);
}

// Replaces the pane with one over a freshly opened session and tells whether it did. Codec,
// read-only state, text permission and hex view are noted before the wait and carried over; caret
// and selection are not.
Task<bool> DocumentWindowViewModel::reloadDocumentAsync() {
    DocumentPaneViewModel* pane = document_.get();
    if (!pane)
        co_return false;
    const std::shared_ptr<FileDocumentSession> current = pane->session();
    // Only a local file with a file system can be opened again by its path.
    if (current->origin() != DocumentOrigin::LocalFile || !current->fileSystem())
        co_return false;
    const std::shared_ptr<IFileSystem> fileSystem = current->fileSystem();
    const QString path = current->path();
    const std::shared_ptr<const TextCodec> codec = current->codec();
    const bool readOnly = pane->isReadOnly();
    const bool allowText = pane->textModel() != nullptr;
    const bool hex = pane->showHex();
    std::shared_ptr<FileDocumentSession> session;
    try {
        auto opening = WorkerTask::run(this, CancellationToken::none(), [fileSystem, path, codec] {
            return std::shared_ptr<FileDocumentSession>(
                FileDocumentSession::openLocalFile(fileSystem, path, codec));
        });
        std::shared_ptr<FileDocumentSession> opened = co_await std::move(opening);
        session = std::move(opened);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const Exception&) {
        // Gone, a folder now, or no longer readable: the pane stays as it was.
        co_return false;
    }
    // During the wait the window may have been disposed or given another pane. The new session
    // then has no owner, so it must be disposed here.
    if (disposed_ || document_.get() != pane) {
        session->dispose();
        co_return false;
    }
    session->startLineIndex({});
    // The size comes from the new session because the file may have grown or shrunk.
    content_.fileSize = session->document()->snapshot()->length();
    // Disconnecting first keeps anything the old pane signals while it is disposed from reaching
    // this model.
    disconnect(pane, nullptr, this, nullptr);
    pane->dispose();
    // The old pane is kept, not destroyed, so a coroutine still waiting inside it finds its
    // members when it resumes. The move also leaves document_ empty, so detachDocument inside
    // attachDocument has nothing to do.
    replaced_.push_back(std::move(document_));
    attachDocument(std::make_unique<DocumentPaneViewModel>(std::move(session), readOnly, allowText, true));
    document_->setShowHex(hex);
    co_return true;
}

void DocumentWindowViewModel::checkDocumentOnDisk() {
    if (!document_ || disposed_)
        return;
    // The result is not needed here: a change arrives through the pane's changedOnDisk signal.
    auto checking = document_->checkOnDiskAsync();
    (void)checking;
}

QString DocumentWindowViewModel::changedOnDiskText(bool reloaded) const {
    return loc(reloaded ? "dialog.document.reloaded" : "dialog.document.changed_on_disk",
               {{QStringLiteral("name"), entry_.name}});
}

void DocumentWindowViewModel::documentAttached(DocumentPaneViewModel*) {}

// Disconnects before disposing so that no late signal comes back, and destroys the pane last. With
// disposeSession false, or a pane that does not own its session, the session is left open for its
// other holders.
void DocumentWindowViewModel::detachDocument(bool disposeSession) {
    if (!document_)
        return;
    disconnect(document_.get(), nullptr, this, nullptr);
    if (disposeSession && document_->ownsSession())
        document_->dispose();
    document_.reset();
}

// The line count comes as text, so a caller can also pass wording for a count that is not known
// yet.
QString DocumentWindowViewModel::textInfo(const QString& lines, qint64 size) const {
    return loc("dialog.preview.text_info", {{QStringLiteral("encoding"), content_.encoding},
                                            {QStringLiteral("lines"), lines},
                                            {QStringLiteral("size"), PreviewSizeFormat::format(size)}});
}

// An empty format name is shown as a dash. Width, height, depth and alpha are those openContent
// copied from the decoded picture, if it took one.
QString DocumentWindowViewModel::imageInfo() const {
    return loc("dialog.preview.image_info",
               {{QStringLiteral("format"),
                 content_.imageFormat.isEmpty() ? QStringLiteral("-") : content_.imageFormat},
                {QStringLiteral("width"), QString::number(content_.width)},
                {QStringLiteral("height"), QString::number(content_.height)},
                {QStringLiteral("depth"), QString::number(content_.depth)},
                {QStringLiteral("alpha"), loc(content_.hasAlpha ? "common.yes" : "common.no")},
                {QStringLiteral("size"), PreviewSizeFormat::format(content_.fileSize)}});
}

} // namespace qb
