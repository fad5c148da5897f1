/*
 * Checks the state behind the file editor by driving an EditViewModel directly, with no window. A
 * test builds the model from a file entry and ready preview content, plus a picture or an open
 * file session where needed, then edits it and reads back titles, texts and flags. A save turns
 * the current text, bytes or picture into a FileEditSaveRequest and passes it to the handler the
 * test installed beforehand; the handler's answer decides whether the unsaved mark goes. The
 * handlers here write nothing, so the expectations look at the request itself. Only the two tests
 * with a file session put real files on disk, in temporary directories.
 */
#include "app/viewmodels/EditViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/HexEditorModel.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextCodec.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QFile>
#include <QFuture>
#include <QLocale>
#include <QProcess>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

namespace qb {
namespace {

// The path is only a label: no file is created under /data/. The save tests compare request paths
// with it, and the image tests expect output paths derived from it.
FileEntry entryNamed(const QString& name, qint64 size = 0) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/data/") + name;
    entry.size = size;
    return entry;
}

// Counts one line more than there are newlines, so "abc\n" gives 2 and an empty text gives 1. The
// file size is the UTF-8 length even when another encoding is named, which makes no difference for
// the plain ASCII text used with latin-1.
FilePreviewContent textContent(const QString& text, const QString& encoding = QStringLiteral("utf-8")) {
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.text = text;
    content.encoding = encoding;
    content.lineCount = static_cast<qint32>(text.count(QLatin1Char('\n')) + 1);
    content.fileSize = text.toUtf8().size();
    return content;
}

FilePreviewContent binaryContent(const QByteArray& bytes) {
    FilePreviewContent content;
    content.kind = PreviewKind::Binary;
    content.data = bytes;
    content.fileSize = bytes.size();
    return content;
}

// Carries only the format name and a made-up size. The pixels go to the model separately as an
// ImageDocument; without one the model treats the image as unsupported.
FilePreviewContent imageContent(const QString& format) {
    FilePreviewContent content;
    content.kind = PreviewKind::Image;
    content.imageFormat = format;
    content.fileSize = 1000;
    return content;
}

// The bitmap has the same working format with or without alpha, so the depth (32 or 24) and the
// alpha flag must be passed along to tell the two apart.
ImageDocument picture(int width, int height, QColor colour = Qt::red, bool alpha = false) {
    QImage bitmap(width, height, ImageDocument::workingFormat);
    bitmap.fill(colour);
    return ImageDocument(bitmap, alpha ? 32 : 24, alpha);
}

// A handler that records each request and answers when the test says so.
struct PendingHandler {
    QList<FileEditSaveRequest> requests;
    // Replaced on each request, so only the latest request can be answered. A test must not let a
    // second request through while the first is still waiting.
    std::shared_ptr<QPromise<bool>> promise;

    // The returned lambda keeps a pointer to this object, so the object has to outlive each save
    // started through it. The coroutine stays suspended at the co_await until answer() finishes
    // the promise, which lets a test inspect the model in the middle of a save.
    EditViewModel::SaveHandler handler() {
        return [this](FileEditSaveRequest request) -> qb::Task<bool> {
            requests.append(request);
            promise = std::make_shared<QPromise<bool>>();
            promise->start();
            QFuture<bool> answer = promise->future();
            const bool result = co_await answer;
            co_return result;
        };
    }
    // Needs a request to have arrived first, because the promise is null until then. The result
    // has to be added before finish(): a finished QPromise takes no more results, and the waiting
    // coroutine would have none to read.
    void answer(bool value) {
        promise->addResult(value);
        promise->finish();
    }
};

// Builds a handler that completes without suspending. When a list is given, it is written through
// a raw pointer, so it must still exist at the time of the save.
EditViewModel::SaveHandler answering(bool value, QList<FileEditSaveRequest>* seen = nullptr) {
    return [value, seen](FileEditSaveRequest request) -> qb::Task<bool> {
        if (seen)
            seen->append(request);
        co_return value;
    };
}

class EditViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    // Holds the language at English for the whole life of the fixture, since many expectations
    // compare whole English sentences.
    test::LanguageScope english_{"en"};
};

// The CRLF and the no-break space are there to show that the text reaches the request unchanged:
// neither the line ending nor the special space may be normalised on the way through the model.
TEST_F(EditViewModelTest, TypingMarksTheTitleAndASaveClearsIt) {
    EditViewModel model(entryNamed(QStringLiteral("notes.txt")),
                        textContent(QStringLiteral("abc\r\n\u00a0x")));
    EXPECT_TRUE(model.isTextVisible());
    EXPECT_FALSE(model.isModified());
    EXPECT_EQ(model.title(), QStringLiteral("Edit — notes.txt"));
    model.setText(QStringLiteral("abc\r\n\u00a0xY"));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(model.title(), QStringLiteral("Edit — notes.txt (Unsaved changes)"));

    QList<FileEditSaveRequest> seen;
    model.setSaveHandler(answering(true, &seen));
    EXPECT_TRUE(test::runTask(model.requestSaveAsync(false)));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].path, QStringLiteral("/data/notes.txt"));
    // The no-break space U+00A0 becomes the two bytes C2 A0 in UTF-8. The x after them is not a
    // hex digit, so it ends the escape and stands for itself.
    EXPECT_EQ(*seen[0].data, QByteArray("abc\r\n\xc2\xa0xY"));
    // Edited text travels as whole bytes in data; a session appears in the request only when the
    // model was opened on one.
    EXPECT_FALSE(seen[0].session);
    EXPECT_FALSE(model.isModified());
    EXPECT_FALSE(model.closeAfterSave());
    ASSERT_TRUE(model.lastSaveRequest());
    EXPECT_EQ(*model.lastSaveRequest(), seen[0]);
}

// The header tells the size and line count of what was saved, also for a file that was
// empty when it was opened.
TEST_F(EditViewModelTest, TheHeaderShowsTheSizeAndLinesOfTheSavedText) {
    struct Case {
        const char* opened;
        const char* saved;
        const char* header;
    };
    // In the second row the saved text has two newlines and still counts as 2 lines, so a final
    // newline does not begin another line here. The sizes are plain byte counts: "one\ntwo" is 3 +
    // 1 + 3 = 7.
    const Case cases[] = {
        {"", "one\ntwo", "Encoding: utf-8    Lines: 2    Size: 7 B"},
        {"abc\n", "abc\ndef\n", "Encoding: utf-8    Lines: 2    Size: 8 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        FilePreviewContent content = textContent(QString::fromUtf8(c.opened));
        // textContent() would report 1 line for an empty text. Setting 0 makes the header start
        // from a different count, so the expected 2 can only come from the save.
        if (content.text.isEmpty())
            content.lineCount = 0;
        EditViewModel model(entryNamed(QStringLiteral("notes.txt")), content);
        model.setText(QString::fromUtf8(c.saved));
        model.setSaveHandler(answering(true));
        EXPECT_TRUE(test::runTask(model.requestSaveAsync(false)));
        EXPECT_EQ(model.infoText(), QString::fromUtf8(c.header));
    }
}

// A handler that answers false must leave everything as it was before the save: the mark stays, no
// close is raised and no last request is recorded. The same model then saves with success, which
// shows that the failure does not block a retry.
TEST_F(EditViewModelTest, AFailedSaveKeepsTheMarkAndSaveAndCloseRaisesClose) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("x")));
    model.setText(QStringLiteral("y"));
    model.setSaveHandler(answering(false));
    QSignalSpy close(&model, &EditViewModel::closeRequested);
    EXPECT_FALSE(test::runTask(model.requestSaveAsync(true)));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(close.count(), 0);
    EXPECT_FALSE(model.lastSaveRequest());

    model.setSaveHandler(answering(true));
    EXPECT_TRUE(test::runTask(model.requestSaveAsync(true)));
    EXPECT_EQ(close.count(), 1);
    EXPECT_TRUE(model.closeAfterSave());
}

// The text has letters that Latin-1 lacks, and its 6 characters take 10 bytes in UTF-8. The same
// bytes must come out along both routes, the save request and the hex pane, so the two have to
// agree on the fallback encoding.
TEST_F(EditViewModelTest, TextWithoutAnEncodingIsSavedAsUtf8) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")),
                        textContent(QStringLiteral("zażółć"), QString()));
    QList<FileEditSaveRequest> seen;
    model.setSaveHandler(answering(true, &seen));
    EXPECT_TRUE(test::runTask(model.requestSaveAsync(false)));
    EXPECT_EQ(*seen[0].data, QStringLiteral("zażółć").toUtf8());
    model.switchView(true);
    ASSERT_TRUE(model.document());
    EXPECT_EQ(model.document()->session()->document()->toArray(), QStringLiteral("zażółć").toUtf8());
}

// The euro sign is U+20AC, above the U+00FF limit of Latin-1, so the text cannot be encoded. That
// has to stop the save before the handler is called, and stop the switch to hex before a pane is
// created, with the typed text kept in both cases.
TEST_F(EditViewModelTest, ACharacterOutsideLatin1IsNeitherSavedNorShownInHex) {
    EditViewModel model(entryNamed(QStringLiteral("old.txt")),
                        textContent(QStringLiteral("abc"), QStringLiteral("latin-1")));
    model.setText(QStringLiteral("abc€"));
    QList<FileEditSaveRequest> seen;
    model.setSaveHandler(answering(true, &seen));
    EXPECT_FALSE(test::runTask(model.requestSaveAsync(false)));
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(model.errorVisible());
    EXPECT_TRUE(model.errorText().contains(QStringLiteral("latin-1"))) << model.errorText().toStdString();
    EXPECT_TRUE(model.isModified());

    model.showError(QStringLiteral(""));
    model.switchView(true);
    EXPECT_TRUE(model.isTextVisible());
    EXPECT_FALSE(model.document());
    EXPECT_TRUE(model.errorText().contains(QStringLiteral("latin-1")));
    EXPECT_EQ(model.text(), QStringLiteral("abc€"));
}

// The accented letter takes two bytes in UTF-8, so the way back works only if the pane's bytes are
// decoded again rather than read one byte per character. Looking at the bytes alone must not set
// the unsaved mark.
TEST_F(EditViewModelTest, HexAndBackWithoutEditsLeavesTheText) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("héllo")));
    model.switchView(true);
    EXPECT_TRUE(model.isHexVisible());
    EXPECT_TRUE(model.isHexVisible());
    EXPECT_FALSE(model.isTextVisible());
    EXPECT_TRUE(model.isSearchAvailable());
    model.switchView(false);
    EXPECT_TRUE(model.isTextVisible());
    EXPECT_EQ(model.text(), QStringLiteral("héllo"));
    EXPECT_FALSE(model.isModified());
    EXPECT_FALSE(model.errorVisible());
}

TEST_F(EditViewModelTest, AnInvalidByteFromHexComesBackAsAReplacementCharacter) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("ab")));
    model.switchView(true);
    HexEditorModel* hex = model.document()->hexModel();
    // With the caret on byte 0, the two digits F and F turn the letter a (0x61) into 0xFF, a byte
    // that can never occur in UTF-8.
    hex->place(0, false);
    hex->typeHexDigit(QLatin1Char('F'));
    hex->typeHexDigit(QLatin1Char('F'));
    EXPECT_TRUE(model.isModified());
    // Undo in the hex pane of a small text does not clear the mark.
    hex->undo();
    EXPECT_TRUE(model.isModified());
    // Puts back what the undo took away, so that the invalid byte is present again when the view
    // is switched.
    hex->redo();
    model.switchView(false);
    EXPECT_EQ(model.text(), QStringLiteral("\ufffdb"));
    EXPECT_EQ(model.errorText(), QStringLiteral("The bytes cannot be shown as text in the utf-8 encoding."));
    EXPECT_TRUE(model.isModified());
}

// The caret goes to byte 1, where the digits 4 and 3 overwrite b (0x62) with 0x43, the letter C.
// The request is still built as whole bytes, because this pane belongs to a text that was opened
// without a file session.
TEST_F(EditViewModelTest, ASmallTextSavedFromHexMarksThePaneSaved) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("ab")));
    model.switchView(true);
    HexEditorModel* hex = model.document()->hexModel();
    hex->place(1, false);
    hex->typeHexDigit(QLatin1Char('4'));
    hex->typeHexDigit(QLatin1Char('3'));
    QList<FileEditSaveRequest> seen;
    model.setSaveHandler(answering(true, &seen));
    EXPECT_TRUE(test::runTask(model.requestSaveAsync(false)));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen[0].session);
    EXPECT_EQ(*seen[0].data, QByteArray("aC"));
    // The pane's document keeps its own modified state beside the model's mark. After a save both
    // must be clear, and the typed digits must not leave an edit group open.
    ByteDocument* document = model.document()->session()->document();
    EXPECT_FALSE(document->isModified());
    EXPECT_FALSE(document->groupOpen());
    EXPECT_FALSE(model.isModified());
}

TEST_F(EditViewModelTest, UndoingEveryEditOfABinaryPaneClearsTheMark) {
    // The length 4 is given explicitly because the data starts with a zero byte; without it
    // QByteArray would stop there and be empty.
    EditViewModel model(entryNamed(QStringLiteral("a.bin")),
                        binaryContent(QByteArray("\x00\x01\x02\x03", 4)));
    EXPECT_TRUE(model.isHexVisible());
    EXPECT_FALSE(model.canSwitchView());
    EXPECT_TRUE(model.targetInfoVisible());
    EXPECT_TRUE(model.infoText().startsWith(QStringLiteral("Hex editor"))) << model.infoText().toStdString();
    HexEditorModel* hex = model.document()->hexModel();
    hex->typeHexDigit(QLatin1Char('A'));
    hex->typeHexDigit(QLatin1Char('B'));
    EXPECT_TRUE(model.isModified());
    // undo() returns false once nothing is left to undo, which ends the loop. Unlike the small
    // text shown in hex, a binary pane loses its mark when it is back at the opened bytes.
    while (hex->undo()) {
    }
    EXPECT_FALSE(model.isModified());
    // A session without a file system saves its bytes whole.
    hex->typeHexDigit(QLatin1Char('7'));
    std::optional<FileEditSaveRequest> request = model.buildSaveRequest();
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->session);
    // Typing a digit overwrites half a byte in place, so the length stays at 4.
    EXPECT_EQ(request->data->size(), 4);
}

// Another program cuts the file under the hex editor: read again while nothing is edited,
// the edits kept with a warning otherwise.
TEST_F(EditViewModelTest, AFileAnotherProgramCutIsReadAgainUnlessItHoldsEdits) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "not edited");
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("data.bin"));
        {
            // The inner block closes the file, and so flushes all 1048576 bytes, before the
            // session opens it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1 << 20, '\x01'));
        }
        // The session is what supplies the bytes: the content given to the model below is empty.
        // Test and model share its ownership.
        auto session = std::shared_ptr<FileDocumentSession>(
            FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path, nullptr));
        EditViewModel model(entryNamed(QStringLiteral("data.bin")), binaryContent(QByteArray()), std::nullopt,
                            session);
        // Kept to tell whether the model later swaps its pane: a new one must appear when nothing
        // was edited, and the same one must stay when there are edits.
        DocumentPaneViewModel* before = model.document();
        if (edited) {
            before->hexModel()->typeHexDigit(QLatin1Char('F'));
            ASSERT_TRUE(model.isModified());
        }
        // The change has to come from outside the session, so a separate process cuts the file to
        // 1000 bytes. This needs the truncate command on the PATH. The offset used next lies past
        // the new end but inside the old size, so reading there meets the missing part.
        QProcess truncate;
        truncate.start(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("1000"), path});
        ASSERT_TRUE(truncate.waitForFinished(30000));
        ASSERT_EQ(truncate.exitCode(), 0);
        // Ctrl+L to an offset finds the change.
        EXPECT_EQ(test::runTask(before->goToAsync(QStringLiteral("5000"))),
                  std::optional<QString>(QStringLiteral("The file 'data.bin' has changed on disk since it "
                                                        "was opened (another program changed it).")));
        if (edited) {
            // The model's reaction may come after goToAsync() has already returned its own
            // message, so the test waits for it, for up to 30 seconds.
            QB_WAIT_TRUE(!model.errorText().isEmpty(), 30000);
            EXPECT_EQ(
                model.errorText(),
                QStringLiteral("The file 'data.bin' has changed on disk since it was opened (another program "
                               "changed it). Your edits are kept in the editor, but saving would be refused "
                               "— close the editor and open the file again."));
            EXPECT_EQ(model.document(), before);
            EXPECT_TRUE(model.isModified());
        } else {
            QB_WAIT_TRUE(model.document() != before, 30000);
            EXPECT_EQ(
                model.errorText(),
                QStringLiteral(
                    "The file 'data.bin' changed on disk (another program changed it) and was read again."));
            EXPECT_TRUE(model.isHexVisible());
            EXPECT_FALSE(model.isModified());
            EXPECT_EQ(model.document()->session()->document()->snapshot()->length(), 1000);
            // The byte count is formatted with the current locale and the size with the shared
            // formatter, so the expected text is built the same way instead of being written out.
            EXPECT_EQ(model.infoText(), QStringLiteral("Hex editor    Bytes: %1    Size: %2")
                                            .arg(QLocale().toString(1000), PreviewSizeFormat::format(1000)));
        }
        // Lets go of the pane while the temporary directory still exists; the directory is removed
        // at the end of each pass.
        model.dispose();
    }
}

// Follows one session save through all its stages: started, progress reported, second save
// refused, cancelled, answered. The handler stays suspended in between, so each state can be
// checked without a race.
TEST_F(EditViewModelTest, ASessionSaveShowsProgressRefusesASecondSaveAndCanBeCancelled) {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("data.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, '\x01'));
    }
    auto session = std::shared_ptr<FileDocumentSession>(
        FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path, nullptr));
    EditViewModel model(entryNamed(QStringLiteral("data.bin")), binaryContent(QByteArray()), std::nullopt,
                        session);
    ASSERT_TRUE(model.isHexVisible());
    HexEditorModel* hex = model.document()->hexModel();
    hex->typeHexDigit(QLatin1Char('F'));
    hex->typeHexDigit(QLatin1Char('F'));
    ASSERT_TRUE(model.isModified());

    PendingHandler pending;
    model.setSaveHandler(pending.handler());
    // The save runs as far as the handler before this call returns, which is why the request can
    // be checked on the next line although the task has not been awaited.
    auto saving = model.requestSaveAsync(false);
    ASSERT_EQ(pending.requests.size(), 1);
    const FileEditSaveRequest request = pending.requests[0];
    // The request carries the session itself, together with a progress callback and a cancellation
    // token for the handler to use.
    EXPECT_EQ(request.session, session);
    EXPECT_TRUE(request.progress);
    EXPECT_TRUE(model.isSaving());
    EXPECT_EQ(model.saveProgressText(), QStringLiteral("Saving… 0%"));
    // 50 of 200 bytes is a quarter, hence 25%.
    request.progress(BytesProgress{50, 200});
    EXPECT_EQ(model.saveProgressText(), QStringLiteral("Saving… 25%"));
    // The refused save returns false without reaching the handler. If it did reach it, the pending
    // promise would be replaced and the first save could no longer be answered.
    EXPECT_FALSE(test::runTask(model.requestSaveAsync(false)));
    EXPECT_EQ(pending.requests.size(), 1);

    EXPECT_FALSE(request.cancellationToken.isCancellationRequested());
    // Cancelling only signals the token; the save ends when the handler answers. Its false then
    // counts as a cancellation, so the message says that the file is unchanged, while the edits
    // and the pane remain.
    model.cancelSave();
    EXPECT_TRUE(request.cancellationToken.isCancellationRequested());
    pending.answer(false);
    EXPECT_FALSE(test::runTask(std::move(saving)));
    EXPECT_FALSE(model.isSaving());
    EXPECT_TRUE(model.isModified());
    EXPECT_TRUE(model.document());
    EXPECT_EQ(model.errorText(), QStringLiteral("Saving was cancelled; the file is as it was."));
}

// Edits made while a whole-file save ran are not in the file, so they stay marked.
TEST_F(EditViewModelTest, TypingDuringAWholeFileSaveKeepsTheMark) {
    EditViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("a")));
    model.setText(QStringLiteral("ab"));
    PendingHandler pending;
    model.setSaveHandler(pending.handler());
    auto saving = model.requestSaveAsync(false);
    // isSaving() covers saves that report progress through a session. A whole-file save leaves it
    // false, yet still blocks a second one, so the flag alone does not tell whether a save can
    // start.
    EXPECT_FALSE(model.isSaving());
    // A second save of the same file is refused while the first one writes.
    EXPECT_FALSE(test::runTask(model.requestSaveAsync(false)));
    // The request took its bytes when the save began, so it holds "ab" while the editor moves on
    // to "abc". Success must therefore not clear the mark.
    model.setText(QStringLiteral("abc"));
    pending.answer(true);
    EXPECT_TRUE(test::runTask(std::move(saving)));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(*pending.requests[0].data, QByteArray("ab"));
}

TEST_F(EditViewModelTest, UnsupportedContentCannotBeSaved) {
    // An image is in the list because no decoded picture is passed with it here; the image tests
    // below pass one and get the tools.
    for (const PreviewKind kind : {PreviewKind::Video, PreviewKind::Unsupported, PreviewKind::Image}) {
        FilePreviewContent content;
        content.kind = kind;
        EditViewModel model(entryNamed(QStringLiteral("a.mp4")), content);
        EXPECT_TRUE(model.isUnsupportedVisible());
        EXPECT_FALSE(model.saveEnabled());
        EXPECT_EQ(model.unsupportedText(), Loc::tr(QStringLiteral("error.edit_file_unsupported_text")));
        // Asking for a request anyway gives none and puts the explanation into the error text.
        EXPECT_FALSE(model.buildSaveRequest());
        EXPECT_EQ(model.errorText(), model.unsupportedText());
        EXPECT_FALSE(model.isModified());
    }
}

// A Markdown file opens in the formatted view, where wrapping is not offered; it becomes available
// in the plain text view. In hex neither of the two text views counts as checked.
TEST_F(EditViewModelTest, MarkdownOffersTheFormattedViewAndWrapFollowsIt) {
    EditViewModel model(entryNamed(QStringLiteral("read.md")), textContent(QStringLiteral("# a")));
    EXPECT_TRUE(model.canShowFormatted());
    EXPECT_TRUE(model.showFormatted());
    EXPECT_TRUE(model.isFormattedViewChecked());
    EXPECT_FALSE(model.canWrapText());
    model.setFormattedPreferred(false);
    EXPECT_TRUE(model.isTextViewChecked());
    EXPECT_TRUE(model.canWrapText());
    model.switchView(true);
    EXPECT_FALSE(model.isTextViewChecked());
    EXPECT_FALSE(model.isFormattedViewChecked());
    EditViewModel plain(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("a")));
    EXPECT_FALSE(plain.canShowFormatted());
}

// --- image tools -------------------------------------------------------------------------

TEST_F(EditViewModelTest, KeepingTheAspectRoundsHalvesToEven) {
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(400, 300));
    ASSERT_TRUE(model.isImageVisible());
    EXPECT_EQ(model.imageWidthValue(), 400);
    EXPECT_FALSE(model.isModified());
    // With the aspect kept at 400 : 300, a width of 200 gives 200 × 300 / 400 = 150. A height of
    // 301 below gives 301 × 400 / 300 = 401.33, rounded to 401.
    model.setImageWidthValue(200);
    EXPECT_EQ(model.imageHeightValue(), 150);
    EXPECT_TRUE(model.isModified());
    model.setImageHeightValue(301);
    EXPECT_EQ(model.imageWidthValue(), 401);
    // An empty field counts as 1, the smallest size. The height would be 0.75 and rounds to 1.
    model.setImageWidthValue(std::nullopt);
    EXPECT_EQ(model.outputWidth(), 1);
    EXPECT_EQ(model.imageHeightValue(), 1);
    // From here on the two fields are independent, so the height stays at 1 while the width is
    // clamped into 1 to 20000: 25000 becomes 20000 and 0 becomes 1.
    model.setKeepAspect(false);
    model.setImageWidthValue(25000);
    EXPECT_EQ(model.outputWidth(), 20000);
    EXPECT_EQ(model.imageHeightValue(), 1);
    model.setImageWidthValue(0);
    EXPECT_EQ(model.outputWidth(), 1);
    EXPECT_EQ(model.targetInfoText(), QStringLiteral("Output format: PNG    Resolution: 1 × 1"));
}

TEST_F(EditViewModelTest, TheCropOriginLowersTheSizeBoundAndApplyingResetsTheFields) {
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(400, 300));
    EXPECT_EQ(model.cropXMaximum(), 399);
    EXPECT_EQ(model.cropWidthMaximum(), 400);
    EXPECT_EQ(model.cropWidthValue(), 400);
    // Starting at column 350 leaves 400 - 350 = 50 columns, so the width field, still at 400, is
    // pulled down to 50. Changing the crop fields alone does not mark the file; only applying the
    // crop does.
    model.setCropXValue(350);
    EXPECT_EQ(model.cropWidthMaximum(), 50);
    EXPECT_EQ(model.cropWidthValue(), 50);
    EXPECT_FALSE(model.isModified());
    model.applyCrop();
    ASSERT_TRUE(model.image());
    EXPECT_EQ(model.image()->width(), 50);
    EXPECT_EQ(model.image()->height(), 300);
    EXPECT_EQ(model.imageWidthValue(), 50);
    // The fields now describe the cropped picture of 50 × 300: the origin is back at 0 and its
    // largest value is 50 - 1 = 49.
    EXPECT_EQ(model.cropXValue(), 0);
    EXPECT_EQ(model.cropWidthValue(), 50);
    EXPECT_EQ(model.cropXMaximum(), 49);
    EXPECT_TRUE(model.isModified());
}

TEST_F(EditViewModelTest, TheWandWithToleranceZeroTakesOnlyEdgeConnectedPixelsOfTheSeedColour) {
    // A 5 x 5 white picture with a black cross through the middle: the seed at (0, 1)
    // reaches the white of its own quarter only, and (1, 1) is one step off white.
    QImage bitmap(5, 5, ImageDocument::workingFormat);
    bitmap.fill(Qt::white);
    for (int i = 0; i < 5; ++i) {
        bitmap.setPixel(2, i, qRgb(0, 0, 0));
        bitmap.setPixel(i, 2, qRgb(0, 0, 0));
    }
    bitmap.setPixel(1, 1, qRgb(254, 254, 254));
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        ImageDocument(bitmap, 24, false));
    model.setWandToleranceValue(0);
    model.setZoom(2.0);
    ASSERT_EQ(model.displayedBitmap().width(), 10);
    // (1, 3) displayed is image pixel (0, 1).
    model.onImageClicked(1, 3);
    // The upper left quarter has 4 pixels, and the one at (1, 1) with 254 in each channel is left
    // out at tolerance 0, which leaves 3. Tolerance 1 accepts it and gives 4.
    EXPECT_EQ(model.selectedPixelCount(), 3);
    EXPECT_TRUE(model.selectionActionsEnabled());
    EXPECT_EQ(model.selectionText(), QStringLiteral("3 px"));
    model.setWandToleranceValue(1);
    model.onImageClicked(1, 3);
    EXPECT_EQ(model.selectedPixelCount(), 4);
    model.clearSelection();
    EXPECT_EQ(model.selectionText(), QStringLiteral("None"));
    EXPECT_FALSE(model.selectionActionsEnabled());
    // The centre of the displayed bitmap is the centre pixel.
    model.onImageClicked(5, 5);
    // At zoom 2 the point (5, 5) falls on pixel (2, 2), where the black lines meet. The cross has
    // 5 + 5 - 1 = 9 pixels, as the shared centre counts once.
    EXPECT_EQ(model.selectedPixelCount(), 9);
}

TEST_F(EditViewModelTest, RemovingABackgroundSwitchesAJpegToPngButKeepsWebp) {
    {
        EditViewModel model(entryNamed(QStringLiteral("p.jpg")), imageContent(QStringLiteral("JPEG")),
                            picture(4, 4));
        EXPECT_EQ(model.selectedFormat(), QStringLiteral("JPEG"));
        // The extension follows the format name, so a file opened as p.jpg is offered as p.jpeg.
        EXPECT_EQ(model.outputPath(), QStringLiteral("/data/p.jpeg"));
        // Without a selection there is nothing to remove, so only an error appears. The picture
        // has a single colour, so the click that follows selects all of it.
        model.removeSelectedBackground();
        EXPECT_EQ(model.errorText(), Loc::tr(QStringLiteral("error.edit_no_magic_selection_text")));
        model.onImageClicked(0, 0);
        model.removeSelectedBackground();
        EXPECT_TRUE(model.errorText().isEmpty());
        // Removed pixels become transparent, which JPEG cannot store, so the format and the path
        // move to PNG. WebP can hold transparency and keeps its format in the second block.
        EXPECT_EQ(model.selectedFormat(), QStringLiteral("PNG"));
        EXPECT_EQ(model.outputPath(), QStringLiteral("/data/p.png"));
        EXPECT_TRUE(model.image()->hasAlpha());
        EXPECT_TRUE(model.isModified());
        EXPECT_EQ(model.selectedPixelCount(), 0);
    }
    {
        EditViewModel model(entryNamed(QStringLiteral("p.webp")), imageContent(QStringLiteral("WEBP")),
                            picture(4, 4));
        model.onImageClicked(0, 0);
        model.removeSelectedBackground();
        EXPECT_EQ(model.selectedFormat(), QStringLiteral("WEBP"));
    }
}

TEST_F(EditViewModelTest, ZoomStepsStopAtTheirBoundsAndTheTextShowsWholePercents) {
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(4, 4));
    model.zoomIn();
    EXPECT_EQ(model.zoomText(), QStringLiteral("Zoom: 125%"));
    // 20 steps in and 40 steps out are more than the range needs, so the extra ones must leave the
    // zoom at exactly 8.0 and 0.1. At 8.0 the 4 pixel picture is shown 32 pixels wide.
    for (int i = 0; i < 20; ++i)
        model.zoomIn();
    EXPECT_DOUBLE_EQ(model.zoom(), 8.0);
    EXPECT_EQ(model.displayedBitmap().width(), 32);
    for (int i = 0; i < 40; ++i)
        model.zoomOut();
    EXPECT_DOUBLE_EQ(model.zoom(), 0.1);
    model.resetZoom();
    EXPECT_DOUBLE_EQ(model.zoom(), 1.0);
}

TEST_F(EditViewModelTest, TheDisplayedBitmapStaysWithinTheDisplayLimits) {
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(10, 10));
    // Otherwise the square picture would grow to 20000 in height as well; here only the width goes
    // over the limit.
    model.setKeepAspect(false);
    model.setImageWidthValue(20000);
    EXPECT_LE(model.displayedBitmap().width(), EditViewModel::maximumDisplayedSide);
    // The text shows the zoom really used, not the requested 100%: 82% of 20000 is about 16400
    // pixels, which is what the side limit leaves.
    EXPECT_EQ(model.zoomText(), QStringLiteral("Zoom: 82%"));
    model.zoomIn();
    EXPECT_LE(model.displayedBitmap().width(), EditViewModel::maximumDisplayedSide);
}

TEST_F(EditViewModelTest, SavingAsJpegTurnsTransparencyBlackAndAFormatChangeMarksTheFile) {
    EditViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(8, 8, Qt::transparent, true));
    model.setSelectedFormat(QStringLiteral("JPEG"));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(model.outputPath(), QStringLiteral("/data/p.jpeg"));
    EXPECT_TRUE(model.savesElsewhere());
    std::optional<FileEditSaveRequest> request = model.buildSaveRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, QStringLiteral("/data/p.jpeg"));
    QImage saved = QImage::fromData(*request->data);
    ASSERT_FALSE(saved.isNull());
    const QColor centre = saved.pixelColor(4, 4);
    // JPEG is lossy, so black may come back slightly off; the sum of the three channels gets a
    // small margin instead of being compared with 0.
    EXPECT_LT(centre.red() + centre.green() + centre.blue(), 30);

    // A path of spaces counts as missing. No request is built, and the view is asked once to move
    // the focus to the path field.
    model.setOutputPath(QStringLiteral("   "));
    QSignalSpy focus(&model, &EditViewModel::pathFocusRequested);
    EXPECT_FALSE(model.buildSaveRequest());
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(model.errorText(), Loc::tr(QStringLiteral("error.edit_missing_path_text")));
}

// The model can still be queried after dispose(): it then reports a null bitmap, no image and no
// pane.
TEST_F(EditViewModelTest, DisposeReleasesThePictureAndThePane) {
    EditViewModel image(entryNamed(QStringLiteral("p.png")), imageContent(QStringLiteral("PNG")),
                        picture(4, 4));
    image.dispose();
    EXPECT_TRUE(image.displayedBitmap().isNull());
    EXPECT_FALSE(image.image());
    EditViewModel binary(entryNamed(QStringLiteral("a.bin")), binaryContent(QByteArray(3, 'x')));
    binary.dispose();
    EXPECT_FALSE(binary.document());
}

} // namespace
} // namespace qb
