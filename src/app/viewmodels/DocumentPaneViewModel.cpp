/*
 * Joins a hex model and an optional text model over one document session and turns their state
 * into status texts, go-to moves and searches. Changes in either model lead to updateStatus, which
 * signals only when a text differs. Go-to input is parsed first, then the file is checked on disk,
 * and then the caret of the shown presentation moves. Searches run on a worker over a snapshot,
 * and the pane looks for a shortened file once they end. The lifetime_ token is handed to the disk
 * check and the line lookup, and both dispose and the destructor cancel it.
 */
#include "app/viewmodels/DocumentPaneViewModel.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/LineIndex.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include <QLocale>
#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

// Empty text fails the test, so a bare "0x" or "h" is refused instead of being read as zero.
bool allOf(QStringView text, bool (*test)(char16_t)) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!test(c.unicode()))
            return false;
    return true;
}

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Sixteen hex digits fill 64 bits, so longer input is refused even when its extra digits are
// leading zeros. "1F" gives 31, while "8000000000000000" comes out negative and goToAsync turns it
// away.
std::optional<qint64> parseHexDigits(QStringView digits) {
    if (!allOf(digits, isHexDigit) || digits.size() > 16)
        return std::nullopt;
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // A value with the top bit set reads as negative and is refused by the caller.
    return qint64(value);
}

// Waits for a future without taking its result, so a cancelled one ends the wait too.
template <typename T> Task<void> settle(QFuture<T> future) {
    // Converting to a void future drops the result type, and the empty catch swallows failures. A
    // caller that cares how the work ended must ask its own copy of the future afterwards.
    QFuture<void> done(future);
    try {
        co_await done;
    } catch (...) {
    }
}

} // namespace

DocumentPaneViewModel::DocumentPaneViewModel(std::shared_ptr<FileDocumentSession> session, bool readOnly,
                                             bool allowText, bool ownsSession, QObject* parent)
    : QObject(parent), session_(std::move(session)), readOnly_(readOnly), ownsSession_(ownsSession) {
    // The test reads the member because the parameter has already been moved from in the
    // initializer list.
    if (!session_)
        throw ArgumentNullException(QStringLiteral("session"));
    ByteDocument* document = session_->document();
    hexModel_ = std::make_unique<HexEditorModel>(document, readOnly_, session_->codec());
    if (allowText && session_->codec()) {
        // The session makes a new index whenever it starts counting again.
        const std::weak_ptr<FileDocumentSession> weak = session_;
        // The text model gets a function that fetches the index, not the index itself, so it
        // always reaches the current one. The weak pointer keeps this function from holding the
        // session alive; once the session is gone it returns null.
        textModel_ = std::make_unique<TextDocumentModel>(
            document, session_->codec(),
            [weak]() -> std::shared_ptr<LineIndex> {
                const auto owner = weak.lock();
                return owner ? owner->lineIndex() : nullptr;
            },
            readOnly_);
        connect(textModel_.get(), &TextDocumentModel::changed, this, [this] { updateStatus(); });
        connect(textModel_.get(), &TextDocumentModel::errorRaised, this, &DocumentPaneViewModel::errorRaised);
    }
    // Text is the first presentation whenever a text model was made; otherwise the pane starts in
    // hex.
    showHex_ = !textModel_;
    connect(hexModel_.get(), &HexEditorModel::changed, this, [this] { updateStatus(); });
    connect(hexModel_.get(), &HexEditorModel::errorRaised, this, &DocumentPaneViewModel::errorRaised);
    connect(document, &ByteDocument::changed, this, [this] { Q_EMIT contentChanged(); });
    // Pages come in on the pool; a read that met the file shorter is looked for here.
    connect(
        document, &ByteDocument::dataLoaded, this,
        [this] {
            if (session_->hasShrunkOnDisk())
                reportChangedOnDisk();
        },
        Qt::QueuedConnection);
    connect(session_.get(), &FileDocumentSession::linesChanged, this, &DocumentPaneViewModel::linesChanged,
            Qt::DirectConnection);
    // Comes last because it reads the models and showHex_, which must be settled by then.
    updateStatus();
}

DocumentPaneViewModel::~DocumentPaneViewModel() {
    lifetime_.cancel();
}

void DocumentPaneViewModel::setShowHex(bool value) {
    if (value == showHex_)
        return;
    showHex_ = value;
    // The selection is carried over and the status updated before the signal goes out, so
    // listeners find the new presentation ready. Without a text model this call sets showHex_ back
    // to true, and the signal is still sent.
    onShowHexChanged();
    Q_EMIT showHexChanged();
}

void DocumentPaneViewModel::onShowHexChanged() {
    if (showHex_) {
        if (textModel_) {
            // Text to hex needs no alignment: the text selection's start and length are used as
            // they are.
            const qint64 start = textModel_->selectionStart();
            hexModel_->select(start, textModel_->selectionEnd() - start);
        }
    } else if (!textModel_) {
        // Without a text presentation the pane stays in hex.
        showHex_ = true;
        return;
    } else {
        // A hex selection may begin or end at any byte, even inside a character, so both ends go
        // through alignBackward before the text model gets them. The length is taken from the
        // aligned ends, and one snapshot serves both so that they are judged against the same
        // content.
        const auto snapshot = session_->document()->snapshot();
        TextRowLayout& layout = textModel_->layout();
        const qint64 start = layout.alignBackward(*snapshot, hexModel_->selectionStart());
        const qint64 end = layout.alignBackward(*snapshot, hexModel_->selectionEnd());
        textModel_->select(start, end - start);
    }
    updateStatus();
}

// Compares the line feeds in the whole document with those before its last unit. For "a\nb" in a
// one-byte encoding, both counts are 1, so the last line has no feed and the result is 2. For
// "a\nb\n" the counts are 2 and 1, so the result is 2 with nothing added. An index that is absent,
// not ready or unable to count gives no value.
std::optional<qint64> DocumentPaneViewModel::lineCount() const {
    const std::shared_ptr<LineIndex> index = session_->lineIndex();
    if (!index || !index->isReady())
        return std::nullopt;
    const auto snapshot = session_->document()->snapshot();
    const qint64 length = snapshot->length();
    const qint64 start = textModel_ ? textModel_->textStart() : 0;
    const std::optional<qint64> feeds = index->countLineFeedsBefore(*snapshot, length);
    // A document that ends at or before the text start has no lines, but a failed count is still
    // reported as unknown and not as 0.
    if (!feeds || length <= start)
        return feeds ? std::optional<qint64>(0) : std::nullopt;
    // The last unit a line feed, or a last line that lacks one.
    const qint64 unit = session_->codec() ? session_->codec()->unitSize() : 1;
    // Stops one unit before the end: with a unit of 2 and a length of 10 it counts up to offset 8.
    // The max keeps the position from falling before the text start.
    const std::optional<qint64> before =
        index->countLineFeedsBefore(*snapshot, std::max(start, length - unit));
    if (!before)
        return std::nullopt;
    return *feeds + (*before == *feeds ? 1 : 0);
}

QString DocumentPaneViewModel::lineCountText() const {
    const std::optional<qint64> count = lineCount();
    return count ? QString::number(*count) : Loc::tr(QStringLiteral("dialog.document.lines_counting"));
}

QString DocumentPaneViewModel::goToTitle() const {
    return Loc::tr(isTextShown() ? QStringLiteral("dialog.document.goto_line_title")
                                 : QStringLiteral("dialog.document.goto_offset_title"));
}

QString DocumentPaneViewModel::goToPrompt() const {
    if (isTextShown()) {
        const std::optional<qint64> count = lineCount();
        if (!count)
            return Loc::tr(QStringLiteral("dialog.document.goto_line_prompt_unknown"));
        return Loc::tr(QStringLiteral("dialog.document.goto_line_prompt"),
                       {{QStringLiteral("max"), QString::number(*count)}});
    }
    // The limit shown is the length itself, since the position just after the last byte is a valid
    // target.
    return Loc::tr(QStringLiteral("dialog.document.goto_offset_prompt"),
                   {{QStringLiteral("max"), QString::number(session_->document()->snapshot()->length())}});
}

qint64 DocumentPaneViewModel::searchOrigin() const {
    return isTextShown() ? textModel_->caret() : hexModel_->caret();
}

QString DocumentPaneViewModel::selectionText(qint64 length) {
    // Up to 1023 bytes the exact number is shown, grouped for the locale; from 1024 on
    // PreviewSizeFormat shortens it.
    const QString size = length >= 1024 ? PreviewSizeFormat::format(length)
                                        : QLocale().toString(length) + QStringLiteral(" B");
    return Loc::tr(QStringLiteral("dialog.document.selection"), {{QStringLiteral("size"), size}});
}

// Builds both texts afresh from the shown presentation. The mode stays empty in text view and for
// a read-only pane, so switching from hex to text clears it.
void DocumentPaneViewModel::updateStatus() {
    QString position;
    QString mode;
    qint64 selected = 0;
    if (isTextShown()) {
        // The ellipsis stands in for the line number while the index is absent, not ready or has
        // no answer for the caret.
        QString line = QStringLiteral("\u2026");
        const std::shared_ptr<LineIndex> index = session_->lineIndex();
        if (index && index->isReady()) {
            if (const auto number =
                    index->lineNumberAt(*session_->document()->snapshot(), textModel_->caret()))
                line = QLocale().toString(*number);
        }
        position = Loc::tr(QStringLiteral("dialog.document.position_text"),
                           {{QStringLiteral("line"), line},
                            {QStringLiteral("column"), QString::number(textModel_->caretColumn())}});
        selected = textModel_->selectionEnd() - textModel_->selectionStart();
    } else {
        const qint64 caret = hexModel_->caret();
        // A caret at 255 gives "0xFF" and 255. Only the digits are put in upper case, so the x of
        // the prefix stays small.
        position =
            Loc::tr(QStringLiteral("dialog.document.position_hex"),
                    {{QStringLiteral("hex"), QStringLiteral("0x") + QString::number(caret, 16).toUpper()},
                     {QStringLiteral("decimal"), QLocale().toString(caret)}});
        if (!readOnly_)
            mode = Loc::tr(hexModel_->overwrite() ? QStringLiteral("dialog.document.mode_overwrite")
                                                  : QStringLiteral("dialog.document.mode_insert"));
        selected = hexModel_->selectionEnd() - hexModel_->selectionStart();
    }
    if (selected > 0)
        position += QStringLiteral("    ") + selectionText(selected);
    // Models may report changes that leave both texts as they were; stopping here spares the view
    // a needless refresh.
    if (position == positionText_ && mode == modeText_)
        return;
    positionText_ = position;
    modeText_ = mode;
    Q_EMIT statusChanged();
}

void DocumentPaneViewModel::retranslate() {
    Q_EMIT lineCountTextChanged();
    // Clearing the stored text makes the comparison in updateStatus fail, so statusChanged is sent
    // even if the new wording equals the old.
    positionText_.clear();
    updateStatus();
}

// Work under the lifetime token is cancelled before the session it reads is disposed. The
// destructor cancels too but does not call dispose on the session, so an owner that gave the
// session away must call this.
void DocumentPaneViewModel::dispose() {
    lifetime_.cancel();
    if (ownsSession_)
        session_->dispose();
}

// Go to --------------------------------------------------------------------------------

std::optional<qint64> DocumentPaneViewModel::parseOffset(const QString& value) {
    if (value.isNull())
        throw ArgumentNullException(QStringLiteral("value"));
    // The prefix is tested before the suffix, so "0x1Fh" is refused because h is not a hex digit.
    // "0x1F", "1Fh" and "31" all give 31, while a plain "1F" is refused.
    if (value.size() > 1 && (value.startsWith(QLatin1String("0x")) || value.startsWith(QLatin1String("0X"))))
        return parseHexDigits(QStringView(value).sliced(2));
    if (value.endsWith(QLatin1Char('h')) || value.endsWith(QLatin1Char('H')))
        return parseHexDigits(QStringView(value).chopped(1));
    // The digit test is needed because toLongLong alone would accept a sign or surrounding blanks.
    // A number too large for 64 bits clears ok and gives no value.
    if (!allOf(value, isDigit))
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// This is a plain function, not a coroutine: a null input throws at the call itself, and the input
// reference is not held across a wait. The presentation shown at this moment decides whether the
// number is a line or an offset.
Task<std::optional<QString>> DocumentPaneViewModel::goToAsync(const QString& input) {
    if (input.isNull())
        throw ArgumentNullException(QStringLiteral("input"));
    const QString trimmed = input.trimmed();
    QString compact = trimmed;
    // Plain and no-break spaces are dropped so that grouped numbers work: "12 345" becomes 12345.
    // The error text still quotes the input as typed, only trimmed.
    compact.remove(QChar(0x20));
    compact.remove(QChar(0xA0));
    const QString invalid =
        Loc::tr(QStringLiteral("dialog.document.goto_invalid"), {{QStringLiteral("value"), trimmed}});
    if (isTextShown()) {
        bool ok = allOf(compact, isDigit);
        const qint64 line = ok ? compact.toLongLong(&ok) : 0;
        // Lines count from 1. The message goes to the lambda as a parameter because a coroutine
        // keeps its parameters in its own frame; a capture would die with the temporary lambda.
        if (!ok || line < 1)
            return [](QString message) -> Task<std::optional<QString>> { co_return message; }(invalid);
        return goToLineAsync(line);
    }
    const std::optional<qint64> offset = parseOffset(compact);
    if (!offset || *offset < 0)
        return [](QString message) -> Task<std::optional<QString>> { co_return message; }(invalid);
    return goToOffsetAsync(*offset);
}

void DocumentPaneViewModel::reportChangedOnDisk() {
    if (changeReported_)
        return;
    // Set before the signal, so a listener that causes another check cannot set off a second
    // report. Nothing resets it; a reload makes a new pane with its own flag.
    changeReported_ = true;
    Q_EMIT changedOnDisk();
}

QString DocumentPaneViewModel::changedOnDiskText() const {
    const QString path = session_->path();
    // Without a slash lastIndexOf gives -1, the cut starts at 0 and the whole path is used as the
    // name.
    return Loc::tr(QStringLiteral("dialog.document.changed_on_disk"),
                   {{QStringLiteral("name"), path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)}});
}

Task<bool> DocumentPaneViewModel::checkOnDiskAsync() {
    const std::function<bool()> check = session_->changedOnDiskCheck();
    // A shrink already noticed answers the question without going to the pool. An empty check
    // function means there is nothing more to ask, and the result is then false.
    bool changed = session_->hasShrunkOnDisk();
    if (!changed && check) {
        auto checking = WorkerTask::run(this, lifetime_.token(), [check] { return check(); });
        changed = co_await std::move(checking);
    }
    if (changed)
        reportChangedOnDisk();
    co_return changed;
}

Task<std::optional<QString>> DocumentPaneViewModel::goToLineAsync(qint64 line) {
    // Lines of a file that another program changed are no longer the document's.
    auto checking = checkOnDiskAsync();
    const bool changed = co_await std::move(checking);
    if (changed)
        co_return changedOnDiskText();
    // Fetched after the wait because the session may have started a new index in the meantime.
    const std::shared_ptr<LineIndex> index = session_->lineIndex();
    if (!index || !index->isReady())
        co_return Loc::tr(QStringLiteral("dialog.document.goto_lines_not_ready"));
    const auto snapshot = session_->document()->snapshot();
    const std::optional<qint64> count = lineCount();
    if (!count)
        co_return Loc::tr(QStringLiteral("dialog.document.goto_lines_not_ready"));
    if (line > *count)
        co_return Loc::tr(QStringLiteral("dialog.document.goto_line_missing"),
                          {{QStringLiteral("line"), QString::number(line)},
                           {QStringLiteral("max"), QString::number(*count)}});
    QFuture<std::optional<qint64>> finding =
        index->findLineStart(snapshot, line, textModel_->textStart(), lifetime_.token());
    auto found = settle(finding);
    co_await std::move(found);
    // A lookup that was cancelled, failed or found nothing ends without a message, just like
    // success. The first two tests must come before result(), which needs a stored value.
    if (finding.isCanceled() || finding.resultCount() == 0 || !finding.result())
        co_return std::nullopt;
    const qint64 start = *finding.result();
    // Because settle swallows failures, the caret still moves when the pages could not be loaded.
    auto loading = settle(textModel_->prefetchAroundAsync(start));
    co_await std::move(loading);
    if (!textModel_)
        co_return std::nullopt;
    textModel_->moveTo(start, false);
    co_return std::nullopt;
}

Task<std::optional<QString>> DocumentPaneViewModel::goToOffsetAsync(qint64 offset) {
    auto checking = checkOnDiskAsync();
    const bool changed = co_await std::move(checking);
    if (changed)
        co_return changedOnDiskText();
    // An offset past the end is not an error but is cut to the length: 5000 in a file of 1000
    // bytes goes to 1000. The caret is placed first because prefetchAsync is given no target.
    hexModel_->place(std::min(offset, session_->document()->snapshot()->length()), false, false);
    auto loading = settle(hexModel_->prefetchAsync());
    co_await std::move(loading);
    co_return std::nullopt;
}

// Search -------------------------------------------------------------------------------

Task<qint32> DocumentPaneViewModel::searchAsync(const QString& query, bool hex,
                                                SearchProgressReceiver progress, CancellationToken token) {
    if (query.isNull())
        throw ArgumentNullException(QStringLiteral("query"));
    // Taken before the work starts, so the worker searches the content as it was at the call. The
    // worker functions hold copies of the snapshot, query and progress receiver and do not touch
    // the pane.
    const auto snapshot = session_->document()->snapshot();
    if (hex) {
        const std::optional<QByteArray> pattern = DocumentSearch::parseHex(query);
        if (!pattern)
            return []() -> Task<qint32> { co_return -1; }();
        return noticingShrinkAsync(WorkerTask::run(
            nullptr, token, [snapshot, bytes = *pattern, progress](const CancellationToken& token) {
                return DocumentSearch::findBytes(*snapshot, bytes, MaximumMatches, progress, token);
            }));
    }
    std::shared_ptr<const TextCodec> codec = session_->codec();
    // A session without a codec can still be searched for text; the query is then matched as
    // UTF-8.
    if (!codec)
        codec = TextCodec::forName(QStringLiteral("utf-8"));
    return noticingShrinkAsync(
        WorkerTask::run(nullptr, token, [snapshot, codec, query, progress](const CancellationToken& token) {
            return DocumentSearch::findText(*snapshot, *codec, query, MaximumMatches, progress, token);
        }));
}

Task<qint32> DocumentPaneViewModel::noticingShrinkAsync(Task<qint32> search) {
    // A search reads the file straight, past the page cache: its reads are the ones that
    // may have met the file shorter.
    Task<qint32> searching = std::move(search);
    qint32 found = 0;
    try {
        found = co_await std::move(searching);
    } catch (const OperationCanceled&) {
        // Cancelling says nothing about the file, so it is passed on without looking for a shrink.
        throw;
    } catch (...) {
        // The report goes out before the error travels on to the caller, which still gets the
        // original exception.
        if (session_->hasShrunkOnDisk())
            reportChangedOnDisk();
        throw;
    }
    // A search can also end normally on a file that became shorter, so success needs the same
    // look.
    if (session_->hasShrunkOnDisk())
        reportChangedOnDisk();
    co_return found;
}

Task<void> DocumentPaneViewModel::selectMatchAsync(qint64 offset, qint64 length) {
    if (isTextShown()) {
        // In text view the pages around the match are loaded first and then it is selected. The
        // hex branch works the other way round: it selects, then loads.
        auto loading = settle(textModel_->prefetchAroundAsync(offset));
        co_await std::move(loading);
        if (textModel_)
            textModel_->select(offset, length);
        co_return;
    }
    hexModel_->select(offset, length);
    auto loading = settle(hexModel_->prefetchAsync());
    co_await std::move(loading);
}

} // namespace qb
