/*
 * Drives the editing of one file as text, as bytes in hex or as an image, and builds what a save
 * hands over. Small text lives in text_ and has a document pane only while its hex view is open;
 * large text and binary files work on a document whose session knows its own saved state.
 * Switching a small text between views converts it through the file's encoding. Edits raise
 * changeCount_, which a save compares before and after its write to decide whether the modified
 * mark may go. Disposing during a session save leaves that session to the running save, which
 * disposes it at the end.
 */
#include "app/viewmodels/EditViewModel.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/ImageFormats.h"
#include "core/documents/StrictTextEncoding.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextDecoding.h"
#include "core/loc/Loc.h"
#include "core/markdown/MarkdownFiles.h"
#include "core/preview/FilePreviewContentBuilder.h"
#include "core/preview/PreviewSizeFormat.h"

#include <QLocale>
#include <QPointer>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

EditViewModel::EditViewModel(const FileEntry& entry, const FilePreviewContent& content,
                             std::optional<ImageDocument> image, std::shared_ptr<FileDocumentSession> session,
                             QObject* parent)
    : DocumentWindowViewModel(entry, content, parent) {
    // The content is opened first because applyPreviewContent chooses its branch by what is
    // visible. The formats are also in place before the image controls are prepared; value(0)
    // gives a default value if the list is empty.
    openContent(std::move(session), image, false);
    formats_ = ImageFormats::editableFormats();
    selectedFormat_ = formats_.value(0);
    applyPreviewContent();
}

EditViewModel::~EditViewModel() {
    dispose();
}

// Content that names no encoding is treated as UTF-8, and this holds for saving as well as for
// both directions of the hex switch.
QString EditViewModel::contentEncoding() const {
    return content_.encoding.isEmpty() ? QStringLiteral("utf-8") : content_.encoding;
}

void EditViewModel::applyPreviewContent() {
    if (isTextVisible()) {
        setTargetInfoVisible(false);
        // Filling in the loaded text goes through setText, which would otherwise count it as an
        // edit by the user.
        withSuppressedChanges(
            [this] { setText(content_.text.isNull() ? QStringLiteral("") : content_.text); });
        updateInfoText();
    } else if (isImageVisible()) {
        setTargetInfoVisible(true);
        prepareImageControls();
    } else if (document_) {
        setTargetInfoVisible(true);
        setTargetInfoText(document_->positionText());
        updateInfoText();
    } else {
        setTargetInfoVisible(false);
        setUnsupportedText(loc("error.edit_file_unsupported_text"));
        setSaveEnabled(false);
    }
    // Comes last, so that whatever the setup above touched, the file starts out unmodified.
    setIsModified(false);
}

// --- simple properties ---------------------------------------------------------------

void EditViewModel::setText(const QString& value) {
    // An equal text stops here, so a view writing back what it was given does not mark the file as
    // changed.
    if (text_ == value)
        return;
    text_ = value;
    notify("Text");
    // Suppression skips only the modified mark; the text is stored and announced all the same.
    if (!suppress_)
        markModified();
}

// The count rises on every call, even when the file is already marked, so that a running save can
// notice a further edit.
void EditViewModel::markModified() {
    ++changeCount_;
    setIsModified(true);
}

void EditViewModel::setIsModified(bool value) {
    if (isModified_ == value)
        return;
    isModified_ = value;
    notify("IsModified");
    // The title carries the modified mark, so it changes along with the flag.
    notify("Title");
}

QString EditViewModel::title() const {
    QString title = loc("dialog.edit.title", {{QStringLiteral("name"), entry_.name}});
    if (isModified_)
        title += QStringLiteral(" (") + loc("dialog.edit.modified") + QStringLiteral(")");
    return title;
}

bool EditViewModel::isUnsupportedVisible() const {
    return !isTextVisible() && !isLargeTextVisible() && !isImageVisible() && !isHexVisible();
}

void EditViewModel::setShowImageTools(bool value) {
    if (showImageTools_ == value)
        return;
    showImageTools_ = value;
    notify("ShowImageTools");
    notify("ImageToolsVisible");
}

// Made on first use and parented to the model, which deletes it; the captured this therefore stays
// valid for the command's life.
Command* EditViewModel::toggleImageToolsCommand() {
    if (!toggleImageToolsCommand_)
        toggleImageToolsCommand_ = new Command([this](const QVariant&) { toggleImageTools(); }, {}, this);
    return toggleImageToolsCommand_;
}

void EditViewModel::setIsSaving(bool value) {
    if (isSaving_ == value)
        return;
    isSaving_ = value;
    notify("IsSaving");
}

void EditViewModel::setSaveProgressText(const QString& value) {
    if (saveProgressText_ == value)
        return;
    saveProgressText_ = value;
    notify("SaveProgressText");
}

QString EditViewModel::cancelSaveText() const {
    return loc("common.cancel");
}

void EditViewModel::setErrorText(const QString& value) {
    if (errorText_ == value)
        return;
    errorText_ = value;
    notify("ErrorText");
    notify("ErrorVisible");
}

void EditViewModel::setTargetInfoText(const QString& value) {
    if (targetInfoText_ == value)
        return;
    targetInfoText_ = value;
    notify("TargetInfoText");
}

void EditViewModel::setTargetInfoVisible(bool value) {
    if (targetInfoVisible_ == value)
        return;
    targetInfoVisible_ = value;
    notify("TargetInfoVisible");
}

void EditViewModel::setUnsupportedText(const QString& value) {
    if (unsupportedText_ == value)
        return;
    unsupportedText_ = value;
    notify("UnsupportedText");
}

void EditViewModel::setSaveEnabled(bool value) {
    if (saveEnabled_ == value)
        return;
    saveEnabled_ = value;
    notify("SaveEnabled");
}

void EditViewModel::showError(const QString& text) {
    // Null is an argument error, while an empty string is accepted and clears the message.
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    setErrorText(text);
}

void EditViewModel::cancel() {
    Q_EMIT closeRequested();
}

void EditViewModel::cancelSave() {
    // The source exists only while a session is being saved, so at other times this does nothing.
    // It merely asks for the stop; requestSaveAsync clears up when the handler has answered.
    if (saveSource_)
        saveSource_->cancel();
}

// --- panes and views -------------------------------------------------------------------

void EditViewModel::documentAttached(DocumentPaneViewModel* attached) {
    // The model is the context of all three connections, so Qt drops them when either side is
    // destroyed. The status handler reads document_ rather than the attached pane, hence its null
    // check.
    connect(attached, &DocumentPaneViewModel::contentChanged, this, &EditViewModel::onDocumentContentChanged);
    connect(attached, &DocumentPaneViewModel::errorRaised, this,
            [this](QObject*, const QString& message) { setErrorText(message); });
    connect(attached, &DocumentPaneViewModel::statusChanged, this, [this] {
        if (document_)
            setTargetInfoText(document_->positionText());
    });
}

void EditViewModel::onDocumentLinesChanged() {
    updateInfoText();
}

void EditViewModel::onDocumentChangedOnDisk() {
    // A save of its own changes the file too; it checks the file itself.
    if (!document_ || isSaving_)
        return;
    // Unsaved edits win over the disk: the user is told and nothing is reloaded. Without edits the
    // new content replaces the old.
    if (document_->session()->document()->isModified()) {
        setErrorText(loc("error.document_changed_on_disk", {{QStringLiteral("name"), entry_.name}}));
        return;
    }
    // Nobody waits for this task; its outcome reaches the user through the error text it sets at
    // the end.
    auto reloading = reloadChangedAsync();
    (void)reloading;
}

Task<void> EditViewModel::reloadChangedAsync() {
    auto reloading = reloadDocumentAsync();
    const bool reloaded = co_await std::move(reloading);
    if (reloaded) {
        setIsModified(false);
        raiseModesChanged();
        updateInfoText();
    }
    // The error line reports both outcomes, a successful reload as well as a failed one.
    setErrorText(changedOnDiskText(reloaded));
}

void EditViewModel::onDocumentContentChanged() {
    if (!document_)
        return;
    // A small text in hex view is marked on every change, even an undo back to the start.
    // hexEdited_ tells switchView that text_ is out of date and must be decoded from the bytes.
    if (isTextContent() && !isLargeText_) {
        hexEdited_ = true;
        markModified();
    } else {
        // A session knows its saved state: undoing back to it is no change.
        const bool modified = document_->session()->document()->isModified();
        if (modified)
            ++changeCount_;
        setIsModified(modified);
    }
    updateInfoText();
}

void EditViewModel::switchView(bool showHex) {
    // Only text has two views, and asking for the one already shown must not convert anything.
    if (!isTextContent() || showHex == isHexVisible())
        return;
    // Large text stays in the same document, and the pane changes only how it is shown, so no
    // conversion and no loss can occur.
    if (isLargeText_) {
        if (document_)
            document_->setShowHex(showHex);
    } else if (showHex) {
        const QString encoding = contentEncoding();
        QByteArray bytes;
        // The text may hold characters the encoding lacks. The text view then stays, and the modes
        // are announced again so that a view switch bound to them returns to text.
        try {
            bytes = TextDecoding::encode(text_, encoding);
        } catch (const TextEncodingException&) {
            setErrorText(loc("error.edit_text_encoding_text", {{QStringLiteral("encoding"), encoding}}));
            raiseModesChanged();
            return;
        }
        // The bytes now equal the text, so going back without an edit can skip decoding and leave
        // text_ untouched.
        hexEdited_ = false;
        // The session is opened over the encoded text, not the file on disk, so edits not yet
        // saved show in hex too.
        attachDocument(std::make_unique<DocumentPaneViewModel>(
            std::shared_ptr<FileDocumentSession>(
                FileDocumentSession::openBytes(bytes, TextCodec::forName(encoding))),
            false, false, true));
    } else {
        // The bytes are taken out before detachDocument below lets the pane go. Without a hex edit
        // text_ is still right and is kept.
        if (hexEdited_ && document_) {
            const QString encoding = contentEncoding();
            const QByteArray bytes = document_->session()->document()->toArray();
            std::optional<QString> decoded = TextDecoding::tryDecode(bytes, encoding);
            // The bytes are not valid in this encoding, so they are decoded without that demand
            // and the user is told. The preamble is cut off by hand to keep it out of the text: of
            // 10 bytes with a preamble of 3, the last 7 are decoded.
            if (!decoded) {
                const QByteArray preamble = TextDecoding::preambleFor(encoding);
                const QByteArrayView rest = !preamble.isEmpty() && bytes.startsWith(preamble)
                                                ? QByteArrayView(bytes).sliced(preamble.size())
                                                : QByteArrayView(bytes);
                decoded = TextCodec::forName(encoding)->decode(rest);
                setErrorText(
                    loc("dialog.document.hex_to_text_invalid", {{QStringLiteral("encoding"), encoding}}));
            }
            // Not suppressed: a decoded text that differs from text_ counts as one more change.
            setText(*decoded);
        }
        detachDocument();
    }
    raiseModesChanged();
    updateInfoText();
}

void EditViewModel::raiseModesChanged() {
    // These properties follow from document_ and the current view and have no setter that would
    // announce them, so this must run after a pane has been attached, detached or switched.
    raiseViewChecks();
    for (const char* name : {"Document", "ShowHexView", "IsTextVisible", "IsLargeTextVisible", "IsHexVisible",
                             "IsUnsupportedVisible", "IsSearchAvailable", "IsSearchVisible"})
        notify(name);
    setTargetInfoVisible(document_ != nullptr);
    setTargetInfoText(document_ ? document_->positionText() : QString());
}

void EditViewModel::updateInfoText() {
    if (isLargeTextVisible()) {
        // The size is the document's, which editing changes.
        const qint64 length = document_->session()->document()->snapshot()->length();
        setInfoText(textInfo(document_->lineCountText(), length));
    } else if (isHexVisible()) {
        const qint64 length = document_->session()->document()->snapshot()->length();
        setInfoText(
            loc("dialog.edit.hex_info", {{QStringLiteral("bytes"), QLocale().toString(length)},
                                         {QStringLiteral("size"), PreviewSizeFormat::format(length)}}));
    } else if (isTextVisible()) {
        // These figures come from content_, which a save brings up to date, so they do not move
        // while the user types.
        setInfoText(textInfo(QString::number(content_.lineCount), content_.fileSize));
    } else if (isImageVisible()) {
        setInfoText(imageInfo());
    }
}

// --- saving ------------------------------------------------------------------------------

std::optional<FileEditSaveRequest> EditViewModel::buildSaveRequest() {
    // An empty result means there is nothing to hand over; the text and unsupported branches have
    // then already set the error text.
    if (isTextVisible()) {
        const QString encoding = contentEncoding();
        try {
            return FileEditSaveRequest{entry_.path, TextDecoding::encode(text_, encoding), nullptr, {}, {}};
        } catch (const TextEncodingException&) {
            setErrorText(loc("error.edit_text_encoding_text", {{QStringLiteral("encoding"), encoding}}));
            return std::nullopt;
        }
    }
    if (isImageVisible())
        return buildImageSaveRequest();
    if (!document_) {
        setErrorText(loc("error.edit_file_unsupported_text"));
        return std::nullopt;
    }
    const std::shared_ptr<FileDocumentSession>& session = document_->session();
    // A session with a file system is passed on itself, with an empty byte array, and gets
    // progress and cancellation. Other documents, such as a small text in hex view, are handed
    // over as their complete bytes.
    const bool sessionFile = isLargeText_ || content_.kind == PreviewKind::Binary;
    if (sessionFile && session->fileSystem())
        return FileEditSaveRequest{entry_.path, QByteArray(), session, {}, {}};
    return FileEditSaveRequest{entry_.path, session->document()->toArray(), nullptr, {}, {}};
}

void EditViewModel::onSaveProgress(qint64 written, qint64 total) {
    // Multiplying first keeps the integer division useful: 512 of 2048 gives 51200 / 2048 = 25,
    // where dividing first would give 0. A total of zero shows 0 percent instead of dividing by
    // it.
    const qint64 percent = total > 0 ? written * 100 / total : 0;
    setSaveProgressText(
        loc("dialog.document.saving", {{QStringLiteral("percent"), QString::number(percent)}}));
}

Task<bool> EditViewModel::requestSaveAsync(bool closeAfterSave) {
    setErrorText(QString());
    // One save at a time, also a whole-file one that shows no progress row: two writes
    // of one file must not race.
    if (isSaving_ || saveRunning_ || disposed_)
        co_return false;
    // The header describes the file as saved, not as it was opened.
    const std::optional<QString> savedText = isTextVisible() ? std::optional<QString>(text_) : std::nullopt;
    std::optional<FileEditSaveRequest> built = buildSaveRequest();
    if (!built)
        co_return false;
    FileEditSaveRequest request = std::move(*built);
    built.reset();
    const bool withSession = request.session != nullptr;
    // Taken before the wait: if it is 5 here and typing makes it 6 during the write, the modified
    // mark stays.
    const quint64 generation = changeCount_;
    // Only a session save can be cancelled and shows progress; a whole-file save is tracked by
    // saveRunning_ alone.
    if (withSession) {
        saveSource_ = std::make_unique<CancellationSource>();
        request.cancellationToken = saveSource_->token();
        // Made here on the UI thread; the session reports from its pool thread.
        auto relay = std::make_shared<UiThreadRelay>();
        // A posted report may run after the model is gone, so the flag is checked before any
        // member is touched. The isSaving_ check drops reports that arrive after the save has
        // ended.
        std::weak_ptr<bool> alive = alive_;
        request.progress = [this, relay, alive](const BytesProgress& progress) {
            relay->post([this, alive, progress] {
                const auto flag = alive.lock();
                if (flag && *flag && !disposed_ && isSaving_)
                    onSaveProgress(progress.transferred, progress.total);
            });
        };
        setSaveProgressText(
            loc("dialog.document.saving", {{QStringLiteral("percent"), QStringLiteral("0")}}));
        setIsSaving(true);
    }
    saveRunning_ = true;
    // Shared between this coroutine and dispose(), which sets it to true when the model closes
    // during a session save. For a whole-file save dispose() never sees it and it stays false.
    auto disposeAfter = std::make_shared<bool>(false);
    if (withSession)
        disposeSessionAfterSave_ = disposeAfter;
    // Runs when the frame unwinds, which may be after the model has gone.
    struct Finish {
        // The pointer turns null when the model is destroyed, so its members are reset only while
        // it exists. The session is held separately and can be disposed even then.
        QPointer<EditViewModel> model;
        bool withSession;
        std::shared_ptr<bool> disposeAfter;
        std::shared_ptr<FileDocumentSession> session;
        ~Finish() {
            if (*disposeAfter && session)
                session->dispose();
            if (!model)
                return;
            model->disposeSessionAfterSave_.reset();
            model->saveRunning_ = false;
            if (withSession) {
                model->setIsSaving(false);
                model->saveSource_.reset();
            }
        }
    };
    // Stays true when no handler is set, so the steps below then treat the request as saved.
    bool saved = true;
    {
        // The inner block ends before the result is handled, so the saving flags are reset by
        // then, also when the handler throws. saveSource_ is gone too, which is why the
        // cancellation is asked of the request's token below.
        Finish finish{QPointer<EditViewModel>(this), withSession, disposeAfter, request.session};
        if (saveHandler_) {
            // The local copy keeps the handler and its captures alive across the wait, even if
            // saveHandler_ is replaced meanwhile.
            SaveHandler handler = saveHandler_;
            auto saving = handler(request);
            const bool answer = co_await std::move(saving);
            saved = answer;
        }
    }
    if (!saved) {
        // A save the user stopped wrote nothing over the file; the window says so, as the
        // unsaved mark alone reads like a save that never began.
        if (withSession && request.cancellationToken.isCancellationRequested() && !disposed_)
            setErrorText(loc("dialog.edit.save_cancelled"));
        co_return false;
    }
    lastSaveRequest_ = request;
    if (isTextContent() && request.data && request.path == entry_.path) {
        content_.fileSize = request.data->size();
        // Uses the text as it was when the save began, since text_ may have moved on. A save from
        // the hex view has no such text, so its lines are counted from the decoded bytes.
        if (savedText)
            content_.lineCount = FilePreviewContentBuilder::lineCountOf(*savedText);
        else if (const std::optional<QString> decoded =
                     TextDecoding::tryDecode(*request.data, contentEncoding()))
            content_.lineCount = FilePreviewContentBuilder::lineCountOf(*decoded);
        updateInfoText();
    }
    if (document_ && isTextContent() && !isLargeText_) {
        ByteDocument* bytes = document_->session()->document();
        bytes->markSaved();
        bytes->setGroupOpen(false);
    }
    // Edits made while a whole-file save ran are not in the file.
    if (changeCount_ == generation)
        setIsModified(false);
    if (closeAfterSave) {
        // Set before the signal, so that whoever handles the close request can already see that a
        // save led to it.
        closeAfterSave_ = true;
        Q_EMIT closeRequested();
    }
    co_return true;
}

void EditViewModel::retranslate() {
    notify("Title");
    notify("CancelSaveText");
    search_->retranslate();
    if (document_)
        document_->retranslate();
    // This message is stored as finished text, unlike the title, which is built anew on each read,
    // so it has to be set again in the new language.
    if (!document_ && !isTextVisible() && !isImageVisible())
        setUnsupportedText(loc("error.edit_file_unsupported_text"));
    updateInfoText();
    if (isImageVisible()) {
        updateSelectionLabel();
        updateImagePreview();
    }
}

void EditViewModel::dispose() {
    if (disposed_)
        return;
    // A running session save is asked to stop first. It may still be using its session for a while
    // after this call returns.
    cancelSave();
    disposed_ = true;
    // The running save still needs the session, so the duty to dispose it passes to that save
    // through the shared flag, and detachDocument is told not to do it.
    const bool sessionSaving = disposeSessionAfterSave_ != nullptr;
    if (sessionSaving)
        *disposeSessionAfterSave_ = true;
    setDisplayedBitmap(QImage());
    if (image_) {
        image_->dispose();
        image_.reset();
    }
    magicSelection_.reset();
    selectedCount_ = 0;
    // Texts and bytes can be large, so they are released now rather than when the model is
    // destroyed.
    content_.text.clear();
    content_.data.clear();
    detachDocument(!sessionSaving);
}

} // namespace qb
