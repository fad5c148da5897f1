/*
 * Exercises PreviewViewModel from its public surface: each test hands it a file entry, ready-made
 * preview content and, where needed, a picture, a document session or a factory for one, then
 * checks the visibility flags, info line and zoom that follow. Small texts, pictures and videos
 * are built in memory, while the large-text tests open real temporary files through a
 * FileDocumentSession. Those sessions index lines on another thread, so their tests wait for the
 * info line or the document to change before asserting. The browse-arrow test gets its time from a
 * manual scheduler that it advances itself. Expected texts are literal English, which is why the
 * fixture fixes the language.
 */
#include "app/viewmodels/PreviewViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "core/Exception.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextCodec.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/preview/PreviewSizeFormat.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace qb {
namespace {

// The path under /data is only a label: content reaches the view model separately, and tests that
// need a real file open it from a temporary folder. The size may differ from the content's
// fileSize, which is the one the info line shows.
FileEntry entryNamed(const QString& name, qint64 size = 0) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/data/") + name;
    entry.size = size;
    return entry;
}

FilePreviewContent textContent(const QString& text) {
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.text = text;
    content.encoding = QStringLiteral("utf-8");
    // Counts separators and adds one, so "# Title\nbody" gives 2, an empty text gives 1, and a
    // trailing newline would add an empty last line.
    content.lineCount = static_cast<qint32>(text.count(QLatin1Char('\n')) + 1);
    // The size is that of the UTF-8 form, so "héllo" counts 6 bytes for 5 characters. A test that
    // changes the encoding afterwards leaves this size as it was.
    content.fileSize = text.toUtf8().size();
    return content;
}

FilePreviewContent imageContent(qint64 size = 100) {
    FilePreviewContent content;
    content.kind = PreviewKind::Image;
    content.imageFormat = QStringLiteral("PNG");
    content.fileSize = size;
    return content;
}

// Builds a uniformly red bitmap in the working format. The depth and alpha arguments only describe
// the source picture: the flag selects 32 or 24 bit for the info line and does not make a pixel
// transparent.
ImageDocument picture(int width, int height, bool alpha = false) {
    QImage bitmap(width, height, ImageDocument::workingFormat);
    bitmap.fill(Qt::red);
    return ImageDocument(bitmap, alpha ? 32 : 24, alpha);
}

// A browser whose coroutine finishes with a null model, meaning that there is no neighbour to
// show. Its mere presence is what makes browsing possible.
PreviewViewModel::SiblingBrowser noSiblings() {
    return [](int) -> qb::Task<std::shared_ptr<PreviewViewModel>> { co_return {}; };
}

class PreviewViewModelTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so this one must stay first: the application
    // then exists before the language scope, the scheduler and the models that a test body
    // creates.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
    test::ManualDelayScheduler scheduler_;
};

// The formatted preference and the hex switch are separate states. Hex hides both text views and
// unchecks both menu entries, and leaving it returns to whichever text view is preferred at that
// moment.
TEST_F(PreviewViewModelTest, MarkdownOpensFormattedAndTextHexFormattedSwitchAsTheMenuShows) {
    PreviewViewModel model(entryNamed(QStringLiteral("notes.md"), 100),
                           textContent(QStringLiteral("# Title\nbody")));
    EXPECT_EQ(model.title(), QStringLiteral("Preview — notes.md"));
    EXPECT_TRUE(model.isTextVisible());
    EXPECT_TRUE(model.showFormatted());
    EXPECT_TRUE(model.isFormattedViewChecked());
    EXPECT_FALSE(model.isTextViewChecked());
    EXPECT_FALSE(model.canWrapText());
    // The 12 B come from the content (7 + 1 + 4 characters of ASCII), not from the 100 given to
    // the entry.
    EXPECT_EQ(model.infoText(), QStringLiteral("Encoding: utf-8    Lines: 2    Size: 12 B"));

    model.setFormattedPreferred(false);
    EXPECT_TRUE(model.isTextViewChecked());
    EXPECT_TRUE(model.canWrapText());

    // A small text has no document pane until hex is asked for; the switch creates one over the 12
    // bytes, and switching back drops it again.
    model.switchView(true);
    ASSERT_TRUE(model.document());
    EXPECT_TRUE(model.isHexVisible());
    EXPECT_FALSE(model.isTextViewChecked());
    EXPECT_FALSE(model.isFormattedViewChecked());
    EXPECT_FALSE(model.isTextVisible());
    EXPECT_TRUE(model.infoText().startsWith(QStringLiteral("Hex preview    Bytes: 12")));

    // The preference is changed while hex is still showing, so that the switch back has to honour
    // the new value and not the plain view that was left.
    model.setFormattedPreferred(true);
    model.switchView(false);
    EXPECT_EQ(model.document(), nullptr);
    EXPECT_TRUE(model.isTextVisible());
    EXPECT_TRUE(model.isFormattedViewChecked());
}

// Hex needs bytes, but a small preview holds decoded text. With a factory the bytes come from its
// session; without one the text is encoded again in the content's own encoding.
TEST_F(PreviewViewModelTest, SmallTextToHexUsesTheFactoryOrEncodesTheTextAgain) {
    int made = 0;
    PreviewViewModel withFactory(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("héllo")),
                                 std::nullopt, nullptr, nullptr,
                                 [&]() -> std::shared_ptr<FileDocumentSession> {
                                     ++made;
                                     // Three bytes unlike the text's six in UTF-8, so the count in
                                     // the info line tells which source was used. The space after
                                     // "3" in the expected prefix keeps 30 or 35 from matching.
                                     return FileDocumentSession::openBytes(QByteArray("XYZ"), nullptr);
                                 });
    withFactory.switchView(true);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(withFactory.infoText().startsWith(QStringLiteral("Hex preview    Bytes: 3 ")));

    FilePreviewContent utf16 = textContent(QStringLiteral("hi"));
    utf16.encoding = QStringLiteral("utf-16-le-sig");
    PreviewViewModel encoded(entryNamed(QStringLiteral("b.txt")), utf16);
    encoded.switchView(true);
    // A byte-order mark and two UTF-16 code units.
    EXPECT_TRUE(encoded.infoText().startsWith(QStringLiteral("Hex preview    Bytes: 6 ")))
        << encoded.infoText().toStdString();
}

// Binary content has no text view to return to, so hex shows from the start and a request to leave
// it is ignored.
TEST_F(PreviewViewModelTest, BinaryIsHexOnlyWithAGroupedByteCount) {
    FilePreviewContent content;
    content.kind = PreviewKind::Binary;
    content.data = QByteArray(12345, '\0');
    content.fileSize = content.data.size();
    PreviewViewModel model(entryNamed(QStringLiteral("blob.bin")), content);
    EXPECT_FALSE(model.canSwitchView());
    EXPECT_TRUE(model.isHexVisible());
    EXPECT_FALSE(model.isUnsupportedVisible());
    // The expected count is formatted with the default QLocale, so the digit grouping follows the
    // machine that runs the test instead of being written out.
    EXPECT_TRUE(model.infoText().startsWith(
        QStringLiteral("Hex preview    Bytes: %1    Size: ").arg(QLocale().toString(12345))));
    model.switchView(false);
    EXPECT_TRUE(model.isHexVisible());
}

// Passing a session makes the text a large one, paged through a document pane. Text and hex are
// then two modes of the same pane, so the pointer must survive both switches, unlike the pane of a
// small text.
TEST_F(PreviewViewModelTest, LargeTextHasNoFormattedViewTogglesOnePaneAndCountsOnTheUiThread) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 20000; ++i)
        file.write("line of text\n");
    file.close();
    auto session = std::shared_ptr<FileDocumentSession>(FileDocumentSession::openLocalFile(
        std::make_shared<LocalFileSystem>(), path, TextCodec::forName("utf-8")));
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.encoding = QStringLiteral("utf-8");
    // The content carries a size but neither text nor line count; the line count has to come from
    // the session's index. The file holds 20000 lines of 13 bytes, 260000 bytes in all.
    content.fileSize = file.size();
    PreviewViewModel model(entryNamed(QStringLiteral("big.md")), content, std::nullopt, nullptr, session);
    EXPECT_TRUE(model.isLargeText());
    EXPECT_FALSE(model.canShowFormatted());
    EXPECT_TRUE(model.isLargeTextVisible());
    EXPECT_TRUE(model.infoText().contains(QStringLiteral("Lines: counting\u2026")))
        << model.infoText().toStdString();
    DocumentPaneViewModel* pane = model.document();
    model.switchView(true);
    EXPECT_EQ(model.document(), pane);
    EXPECT_TRUE(model.isHexVisible());
    model.switchView(false);
    EXPECT_TRUE(model.isLargeTextVisible());

    // The index finishes on a pool thread; the relayed step updates the info line here.
    QList<QThread*> threads;
    // Connected without a context object, the lambda runs directly in whichever thread emits the
    // signal. That makes currentThread() a record of the emitting thread; a context object would
    // queue the call to its own thread and hide an emission from the pool.
    QObject::connect(&model, &PreviewViewModel::propertyChanged, [&threads](const QString& name) {
        if (name == QLatin1String("InfoText"))
            threads.append(QThread::currentThread());
    });
    // A finished index does not yet mean an updated info line, because the update is relayed to
    // this thread. Hence the separate wait for the text.
    session->startLineIndex({}).waitForFinished();
    QB_WAIT_TRUE(model.infoText().contains(QStringLiteral("Lines: 20000")), 30000);
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(threads.isEmpty());
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    // Disposed while the session and the temporary folder still exist.
    model.dispose();
}

// Cuts the same file twice and then deletes it, so the steps depend on each other. A successful
// reread shows as a new document pane, which is why each step remembers the old pointer and waits
// for it to be replaced before looking at the new state.
TEST_F(PreviewViewModelTest, AFileAnotherProgramCutIsReadAgainWithItsNewSizeAndLines) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.log"));
    {
        // The inner scope closes the file, which flushes its buffer, before the session opens it
        // and its size is taken.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 60000; ++i)
            file.write("line " + QByteArray::number(i) + " of the log\n");
    }
    auto session = std::shared_ptr<FileDocumentSession>(FileDocumentSession::openLocalFile(
        std::make_shared<LocalFileSystem>(), path, TextCodec::forName("utf-8")));
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.encoding = QStringLiteral("utf-8");
    content.fileSize = QFileInfo(path).size();
    PreviewViewModel model(entryNamed(QStringLiteral("big.log")), content, std::nullopt, nullptr, session);
    session->startLineIndex({}).waitForFinished();
    QB_WAIT_TRUE(model.infoText().contains(QStringLiteral("Lines: 60000")), 30000);
    EXPECT_TRUE(model.noticeText().isEmpty());
    // Another program keeps the first lines, in place.
    const auto cut = [&path](int lines) {
        // The final redirection truncates and refills the existing file, so the open session sees
        // its own file shrink; moving the part file over it would leave the session on the old
        // one. The path travels as the shell's $1, after the "sh" that fills $0, and so needs no
        // escaping. A false result means that the shell timed out or failed.
        QProcess shell;
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("head -n %1 \"$1\" >\"$1.part\" && cat \"$1.part\" >\"$1\"").arg(lines),
                     QStringLiteral("sh"), path});
        return shell.waitForFinished(30000) && shell.exitCode() == 0;
    };
    const QString reread =
        QStringLiteral("The file 'big.log' changed on disk (another program changed it) and was read again.");
    // Compares the whole line, so a new line count beside an old size does not pass.
    const auto shows = [&model](int lines, qint64 size) {
        return model.infoText() == QStringLiteral("Encoding: utf-8    Lines: %1    Size: %2")
                                       .arg(lines)
                                       .arg(PreviewSizeFormat::format(size));
    };

    // Scrolled to where the file no longer reaches: the pages read short.
    ASSERT_TRUE(cut(1000));
    // The offset is taken from the old size: about 1308800, while the 1000 lines left end at byte
    // 19893. The prefetch is started without awaiting it, and the reread it sets off is seen
    // through the replaced document.
    DocumentPaneViewModel* before = model.document();
    QSignalSpy documents(&model, &PreviewViewModel::propertyChanged);
    (void)before->textModel()->prefetchAroundAsync(content.fileSize - 100);
    QB_WAIT_TRUE(model.document() && model.document() != before, 30000);
    EXPECT_EQ(model.noticeText(), reread);
    EXPECT_TRUE(model.isLargeTextVisible());
    QB_WAIT_TRUE(shows(1000, QFileInfo(path).size()), 30000);
    // goToAsync gives an error text, or nullopt when it succeeded. Asking for 1500 and then 1000
    // shows that the new pane uses the index of the cut file, since both lines existed before.
    EXPECT_EQ(
        QCoro::waitFor(model.document()->goToAsync(QStringLiteral("1500"))),
        std::optional<QString>(QStringLiteral("There is no line 1500 in this file; its last line is 1000.")));
    EXPECT_EQ(QCoro::waitFor(model.document()->goToAsync(QStringLiteral("1000"))), std::nullopt);

    // Ctrl+L after another cut: the go-to finds the change and says so.
    ASSERT_TRUE(cut(500));
    before = model.document();
    EXPECT_EQ(
        QCoro::waitFor(before->goToAsync(QStringLiteral("700"))),
        std::optional<QString>(QStringLiteral(
            "The file 'big.log' has changed on disk since it was opened (another program changed it).")));
    QB_WAIT_TRUE(model.document() && model.document() != before, 30000);
    QB_WAIT_TRUE(shows(500, QFileInfo(path).size()), 30000);
    EXPECT_EQ(
        QCoro::waitFor(model.document()->goToAsync(QStringLiteral("700"))),
        std::optional<QString>(QStringLiteral("There is no line 700 in this file; its last line is 500.")));

    // A file that is gone cannot be read again: the notice says that it changed.
    ASSERT_TRUE(QFile::remove(path));
    before = model.document();
    EXPECT_TRUE(QCoro::waitFor(before->goToAsync(QStringLiteral("1"))).has_value());
    QB_WAIT_TRUE(
        model.noticeText() ==
            QStringLiteral(
                "The file 'big.log' has changed on disk since it was opened (another program changed it)."),
        30000);
    EXPECT_EQ(model.document(), before);
    model.dispose();
}

// A fit takes the smaller of the two side ratios: 800/4000 and 600/3000 both give 0.2. One step in
// multiplies by 1.25, hence 0.25.
TEST_F(PreviewViewModelTest, FitZoomStepsAndTheirLimits) {
    PreviewViewModel model(entryNamed(QStringLiteral("big.png")), imageContent(), picture(4000, 3000));
    model.setViewport(800, 600);
    EXPECT_DOUBLE_EQ(model.zoom(), 0.2);
    EXPECT_EQ(model.zoomText(), QStringLiteral("Zoom: 20%"));
    EXPECT_EQ(model.displayedBitmap().size(), QSize(800, 600));
    model.zoomIn();
    EXPECT_DOUBLE_EQ(model.zoom(), 0.25);
    EXPECT_EQ(model.zoomText(), QStringLiteral("Zoom: 25%"));
    model.fitZoom();
    EXPECT_DOUBLE_EQ(model.zoom(), 0.2);
    model.resetZoom();
    EXPECT_EQ(model.zoom(), 1.0);
    EXPECT_EQ(model.zoomText(), QStringLiteral("Zoom: 100%"));

    // A small picture is enlarged to fill the area.
    PreviewViewModel icon(entryNamed(QStringLiteral("i.png")), imageContent(), picture(10, 10));
    // The fit gives min(80, 60) = 60, far above the 8 at which steps stop: the step limits do not
    // bind a fit.
    icon.setViewport(800, 600);
    EXPECT_DOUBLE_EQ(icon.zoom(), 60.0);
    EXPECT_EQ(icon.zoomText(), QStringLiteral("Zoom: 6000%"));
    // Steps clamp: from 6.5 up stops at 8, from 0.11 down stops at 0.1.
    icon.resetZoom();
    // Starting from 1.0, nine steps reach about 7.45 and the tenth is clamped to 8, so the
    // remaining ones must change nothing.
    for (int i = 0; i < 12; ++i)
        icon.zoomIn();
    EXPECT_DOUBLE_EQ(icon.zoom(), 8.0);
    for (int i = 0; i < 30; ++i)
        icon.zoomOut();
    EXPECT_DOUBLE_EQ(icon.zoom(), 0.1);
}

// 4000 × 3000 at 8× would be a 32000 × 24000 bitmap of 3 GiB; the step stops where
// the bitmap holds 64 Mpx.
TEST_F(PreviewViewModelTest, ZoomingInALargePictureStopsAtTheBitmapLimit) {
    struct Case {
        QSize picture;
        double reached;
    };
    // The area limit, without building a 64 Mpx bitmap in a test.
    PreviewViewModel photo(entryNamed(QStringLiteral("photo.png")), imageContent(), picture(4000, 3000));
    // The area decides here: 64 · 1024 · 1024 pixels over 12000000 is about 5.59, whose square
    // root is 2.365.
    EXPECT_NEAR(photo.zoomLimit(), 2.365, 0.001);
    // A long strip is limited by its side, reached step by step.
    for (const Case& c : {Case{QSize(8000, 100), 2.048}}) {
        PreviewViewModel model(entryNamed(QStringLiteral("big.png")), imageContent(),
                               picture(c.picture.width(), c.picture.height()));
        model.setViewport(800, 600);
        double before = 0;
        // Stepping ends when a step no longer enlarges the picture. The fit starts at 800/8000 =
        // 0.1; thirteen steps reach about 1.82, the fourteenth would give 2.27 and is held at
        // 2.048, where the width is 16384.
        do {
            before = model.zoom();
            model.zoomIn();
        } while (model.zoom() > before);
        const QSize shown = model.displayedBitmap().size();
        EXPECT_LE(shown.width(), PreviewViewModel::maximumDisplayedSide);
        EXPECT_LE(shown.height(), PreviewViewModel::maximumDisplayedSide);
        // Widened before multiplying, so that the product is computed in 64 bits.
        EXPECT_LE(static_cast<qint64>(shown.width()) * shown.height(),
                  PreviewViewModel::maximumDisplayedPixels);
        EXPECT_NEAR(model.zoom(), c.reached, 0.001);
        // The label rounds to a whole percent, so 2.048 reads as 205%.
        EXPECT_EQ(model.zoomText(),
                  QStringLiteral("Zoom: %1%").arg(static_cast<qint64>(std::nearbyint(model.zoom() * 100))));
    }
}

// Resizes below half a unit in both directions must emit no property change at all, which spares
// rescaling the bitmap.
TEST_F(PreviewViewModelTest, ARefitIsSkippedForLessThanHalfAUnit) {
    PreviewViewModel model(entryNamed(QStringLiteral("p.png")), imageContent(), picture(400, 300));
    model.setViewport(800, 600);
    QSignalSpy changes(&model, &PreviewViewModel::propertyChanged);
    model.setViewport(800.4, 600.3);
    EXPECT_EQ(changes.count(), 0);
    // The width is now at least 0.6 away from either earlier viewport, enough for a refit. The
    // height still limits the fit to 2.0, so the signals do not depend on a changed zoom factor.
    model.setViewport(801, 600);
    EXPECT_GT(changes.count(), 0);
}

TEST_F(PreviewViewModelTest, AlphaPicturesAreShownOverTheCheckerboard) {
    FilePreviewContent content = imageContent();
    QImage clear(16, 16, ImageDocument::workingFormat);
    clear.fill(Qt::transparent);
    PreviewViewModel model(entryNamed(QStringLiteral("a.png")), content, ImageDocument(clear, 32, true));
    // No viewport was set, so the 1:1 zoom is what gives a bitmap to inspect. The source pixels
    // have alpha 0; a visible corner pixel can only come from what was painted beneath them.
    model.resetZoom();
    EXPECT_NE(qAlpha(model.displayedBitmap().pixel(0, 0)), 0);
    EXPECT_TRUE(model.infoText().contains(QStringLiteral("Alpha: Yes")));
    // An empty format name is shown as a dash, and the 100 B are the helper's default size.
    FilePreviewContent noFormat = imageContent();
    noFormat.imageFormat.clear();
    PreviewViewModel opaque(entryNamed(QStringLiteral("b.png")), noFormat, picture(16, 16));
    EXPECT_EQ(
        opaque.infoText(),
        QStringLiteral("Format: -    Resolution: 16 × 16    Depth: 24 bit    Alpha: No    Size: 100 B"));
}

// What carries over to the next picture is the mode first and the factor second. A fit is worked
// out anew for each picture: the first stands at 2.0, yet the second gets min(800/200, 600/100) =
// 4.0. A manual zoom is copied as a number and turns fitting off.
TEST_F(PreviewViewModelTest, SteppingKeepsAManualZoomAndAFitStaysAFit) {
    PreviewViewModel first(entryNamed(QStringLiteral("a.png")), imageContent(), picture(400, 300));
    first.setViewport(800, 600);
    PreviewViewModel fitted(entryNamed(QStringLiteral("b.png")), imageContent(), picture(200, 100));
    fitted.setViewport(800, 600);
    fitted.continueZoomFrom(&first);
    EXPECT_TRUE(fitted.fitToWindow());
    EXPECT_DOUBLE_EQ(fitted.zoom(), 4.0);
    first.resetZoom();
    first.zoomIn();
    first.zoomIn();
    first.zoomIn();
    first.zoomIn(); // 1.25^4 ≈ 2.44
    PreviewViewModel next(entryNamed(QStringLiteral("c.png")), imageContent(), picture(200, 100));
    next.setViewport(800, 600);
    next.continueZoomFrom(&first);
    EXPECT_FALSE(next.fitToWindow());
    EXPECT_DOUBLE_EQ(next.zoom(), first.zoom());
    EXPECT_THROW(next.continueZoomFrom(nullptr), ArgumentNullException);
}

// Dimensions and length are left out when the content does not give them, and the poster counts as
// missing when no picture was passed.
TEST_F(PreviewViewModelTest, VideoInfoLines) {
    FilePreviewContent content;
    content.kind = PreviewKind::Video;
    content.fileSize = 2048;
    PreviewViewModel bare(entryNamed(QStringLiteral("v.mp4")), content);
    EXPECT_TRUE(bare.isVideoVisible());
    EXPECT_TRUE(bare.isVideoPosterMissing());
    EXPECT_FALSE(bare.isUnsupportedVisible());
    EXPECT_TRUE(bare.infoText().startsWith(QStringLiteral("Video    Size: ")))
        << bare.infoText().toStdString();
    struct Case {
        qint64 seconds;
        QString text;
    };
    for (const Case& c :
         {Case{59 * 60 + 5, QStringLiteral("59:05")}, Case{3723, QStringLiteral("1:02:03")}}) {
        content.width = 320;
        content.height = 240;
        // Durations are given in units of 100 ns, ten million to a second. 3545 s reads 59:05
        // without an hour field, and 3723 s = 3600 + 2 · 60 + 3 reads 1:02:03 with padded minutes.
        content.duration = c.seconds * 10'000'000;
        PreviewViewModel model(entryNamed(QStringLiteral("v.mp4")), content, picture(32, 24));
        EXPECT_FALSE(model.isVideoPosterMissing());
        EXPECT_TRUE(model.infoText().startsWith(
            QStringLiteral("Video    320×240    Length: %1    Size: ").arg(c.text)))
            << model.infoText().toStdString();
    }
}

// Showing the arrows again restarts the countdown. The second call comes at 4 s and moves the end
// from 5 s to 9 s, so they are still visible at 8 s and gone at 9 s.
TEST_F(PreviewViewModelTest, BrowseArrowsShowForFiveSecondsAndNeverWithoutABrowser) {
    PreviewViewModel lone(entryNamed(QStringLiteral("a.png")), imageContent(), picture(40, 30), &scheduler_);
    lone.showBrowseArrows();
    EXPECT_FALSE(lone.areBrowseArrowsVisible());

    PreviewViewModel model(entryNamed(QStringLiteral("a.png")), imageContent(), picture(40, 30), &scheduler_);
    model.setShowSiblingAsync(noSiblings());
    EXPECT_TRUE(model.canBrowseSiblings());
    model.showBrowseArrows();
    EXPECT_TRUE(model.areBrowseArrowsVisible());
    scheduler_.advance(std::chrono::milliseconds(4000));
    model.showBrowseArrows(); // the pointer moved: five seconds from here
    scheduler_.advance(std::chrono::milliseconds(4000));
    EXPECT_TRUE(model.areBrowseArrowsVisible());
    scheduler_.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(model.areBrowseArrowsVisible());
}

// Closing must clear the query as well as hide the bar, so that no search term outlives it.
TEST_F(PreviewViewModelTest, ClosingTheFindBarEmptiesItsQuery) {
    PreviewViewModel model(entryNamed(QStringLiteral("a.txt")), textContent(QStringLiteral("abc")));
    model.setIsSearchOpen(true);
    EXPECT_TRUE(model.isSearchVisible());
    model.search()->setQuery(QStringLiteral("needle"));
    model.closeSearch();
    EXPECT_FALSE(model.isSearchOpen());
    EXPECT_TRUE(model.search()->query().isEmpty());
}

TEST_F(PreviewViewModelTest, UnsupportedAndDisposal) {
    FilePreviewContent content;
    content.kind = PreviewKind::Unsupported;
    content.fileSize = 10;
    PreviewViewModel model(entryNamed(QStringLiteral("fifo")), content);
    EXPECT_TRUE(model.isUnsupportedVisible());
    EXPECT_EQ(model.infoText(), QStringLiteral("Size: 10 B"));

    // The 1:1 zoom first produces a displayed bitmap without a viewport, so disposal has something
    // to release. Afterwards image() still returns an object, but its bitmap is null, and a late
    // zoom step must cope with that without bringing a bitmap back.
    PreviewViewModel picture1(entryNamed(QStringLiteral("a.png")), imageContent(), picture(40, 30));
    picture1.resetZoom();
    picture1.dispose();
    EXPECT_TRUE(picture1.displayedBitmap().isNull());
    EXPECT_TRUE(picture1.image()->bitmap().isNull());
    picture1.zoomIn(); // nothing to scale
    EXPECT_TRUE(picture1.displayedBitmap().isNull());
}

} // namespace
} // namespace qb
