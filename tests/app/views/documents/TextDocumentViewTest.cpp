#include "app/views/documents/TextDocumentView.h"

#include "app/viewmodels/TextDocumentModel.h"
#include "app/views/documents/DocumentScrollHost.h"
#include "core/documents/BackgroundJobs.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/LineIndex.h"
#include "core/documents/MemoryByteSource.h"
#include "core/scheduling/BlockingWorkPool.h"

#include "app/ShellTestApplication.h"
#include "support/QtWait.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

using namespace qb;

namespace {

QByteArray numberedLines(int count) {
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += "line " + QByteArray::number(i) + "\n";
    return bytes;
}

// Bytes in memory whose reads from the gate on (past the first page by default) wait
// until open() is called.
class GatedSource : public IByteSource {
public:
    explicit GatedSource(QByteArray data, qint64 gate = 65536) : data_(std::move(data)), gate_(gate) {}
    qint64 length() const override { return data_.size(); }
    qint32 read(qint64 offset, std::span<char> destination) override {
        if (offset >= gate_) {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        }
        const qint64 count = std::clamp<qint64>(data_.size() - offset, 0, qint64(destination.size()));
        std::memcpy(destination.data(), data_.constData() + offset, size_t(count));
        return qint32(count);
    }
    void dispose() override { open(); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    QByteArray data_;
    qint64 gate_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class TextDocumentViewTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void open(QByteArray bytes, bool readOnly = false, bool indexed = true) {
        document_ = std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(std::move(bytes)), 64);
        show(readOnly, indexed);
    }
    void openFile(const QByteArray& bytes, bool readOnly = true) {
        const QString path = folder_.filePath(QStringLiteral("text.txt"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        document_ = std::make_unique<ByteDocument>(std::make_shared<FileByteSource>(path), 512);
        show(readOnly, false);
    }
    void show(bool readOnly, bool indexed) {
        const auto codec = TextCodec::forName(QStringLiteral("utf-8"));
        if (indexed) {
            lines_ = std::make_shared<LineIndex>(codec);
            lines_->build(document_->source(), {}, CancellationToken());
        }
        model_ = std::make_unique<TextDocumentModel>(
            document_.get(), codec, [this] { return lines_; }, readOnly);
        view_.setModel(model_.get());
        view_.setClipboardWriter([this](const QString& text) {
            written_.append(text);
            return true;
        });
        view_.setClipboardReader([this] { return std::optional<QString>(clipboard_); });
        view_.resize(600, 300);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }
    void TearDown() override {
        view_.setModel(nullptr);
        model_.reset();
        if (document_)
            document_->dispose();
    }
    QStringList frame() {
        view_.repaint();
        return view_.drawnRows();
    }
    // Generous: on a loaded two-core machine page loads and the drain behind them take seconds.
    void settle() { QB_WAIT_TRUE(!view_.isBusy(), 30000); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view_, key, modifiers);
        settle();
    }
    QString content() const { return QString::fromUtf8(document_->toArray()); }

    QTemporaryDir folder_;
    std::unique_ptr<ByteDocument> document_;
    std::shared_ptr<LineIndex> lines_;
    std::unique_ptr<TextDocumentModel> model_;
    TextDocumentView view_;
    QStringList written_;
    QString clipboard_;
};

TEST_F(TextDocumentViewTest, TheGutterWidensWithTheLineCountAndTheTextAreaKeepsOneCell) {
    open("x");
    const double w = view_.style().charWidth();
    std::optional<qint64> count;
    view_.setLineCountSource([&count] { return count; });
    EXPECT_DOUBLE_EQ(view_.gutterWidth(), 6 * w);
    count = 9999;
    EXPECT_DOUBLE_EQ(view_.gutterWidth(), 6 * w);
    count = 100000;
    EXPECT_DOUBLE_EQ(view_.gutterWidth(), 8 * w);
    view_.resize(int(3 * w), 200);
    EXPECT_DOUBLE_EQ(view_.textAreaWidth(), w);
    view_.setWordWrap(true);
    view_.repaint();
    EXPECT_EQ(model_->wrapColumns(), 2);
}

TEST_F(TextDocumentViewTest, RowsShowLineNumbersControlPicturesTabsAndWideCharacters) {
    open("a\tb\n\x01\x7F\r\n\xE4\xB8\xADz\n");
    const QStringList rows = frame();
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[0], QStringLiteral("1|a   b"));
    EXPECT_EQ(rows[1], QStringLiteral("2|\u2401\u2421"));
    EXPECT_EQ(rows[2], QStringLiteral("3|\u4E2Dz"));
    // A CR that no LF follows shows as its picture.
    open("a\rb");
    EXPECT_EQ(frame().value(0), QStringLiteral("1|a\u240Db"));
}

TEST_F(TextDocumentViewTest, RowsAppearOnceTheirPagesArriveWithOneRepaint) {
    openFile(numberedLines(5000));
    QB_WAIT_TRUE(frame().size() == view_.visibleRowCount() + 1, 30000);
    EXPECT_EQ(view_.drawnRows().value(0), QStringLiteral("|line 1"));
}

TEST_F(TextDocumentViewTest, StepsAndPagesOfTheBarScrollByRows) {
    open(numberedLines(500));
    frame();
    const ScrollState state = view_.vertical();
    EXPECT_GT(state.maximum, 0);
    EXPECT_EQ(state.value, 0);
    view_.scrollVertically(0, state.smallChange, state.smallChange, state.largeChange);
    settle();
    EXPECT_EQ(model_->topRow().start, QByteArray(numberedLines(500)).indexOf("line 2\n"));
    frame();
    const ScrollState after = view_.vertical();
    view_.scrollVertically(after.value, after.value + after.largeChange, after.smallChange,
                           after.largeChange);
    settle();
    const int page = view_.visibleRowCount() - 1;
    EXPECT_EQ(model_->topRow().start,
              numberedLines(500).indexOf("line " + QByteArray::number(2 + page) + "\n"));
    EXPECT_EQ(view_.scrollToOffsetCount(), 0);
}

TEST_F(TextDocumentViewTest, AFastThumbDragScrollsOnceToTheLastPosition) {
    const QByteArray bytes = numberedLines(200000);
    openFile(bytes);
    QB_WAIT_TRUE(!frame().isEmpty(), 30000);
    const ScrollState state = view_.vertical();
    for (int step = 1; step <= 10; ++step)
        view_.scrollVertically(state.maximum * (step - 1) / 10, state.maximum * step / 10, state.smallChange,
                               state.largeChange);
    settle();
    EXPECT_LE(view_.scrollToOffsetCount(), 2);
    EXPECT_EQ(model_->topRow().start, model_->scrollMaximum());
    QB_WAIT_TRUE(frame().contains(QStringLiteral("|line 200000")), 30000);
}

TEST_F(TextDocumentViewTest, KeysMoveTheCaretAndCtrlEndShowsTheLastLine) {
    open(numberedLines(1000));
    view_.setFocus();
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), model_->length());
    EXPECT_TRUE(frame().contains(QStringLiteral("1000|line 1000")));
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), 0);
    press(Qt::Key_Down);
    press(Qt::Key_End);
    EXPECT_EQ(model_->caret(), 13);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(model_->anchor(), 13);
    EXPECT_EQ(model_->caret(), 12);
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(model_->caret(), 0);
    press(Qt::Key_PageDown);
    EXPECT_EQ(model_->caret(),
              numberedLines(1000).indexOf("line " + QByteArray::number(view_.visibleRowCount())));
}

TEST_F(TextDocumentViewTest, TypingUndoAndClipboardRunInOrder) {
    open("abc");
    view_.setFocus();
    press(Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&view_, QStringLiteral("de"));
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_EQ(content(), QStringLiteral("abcde\t\n"));
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(written_.value(0), QStringLiteral("abcde\t\n"));
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(content(), QString());
    clipboard_ = QStringLiteral("pasted");
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(content(), QStringLiteral("pasted"));
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(content(), QString());
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(content(), QStringLiteral("pasted"));
}

TEST_F(TextDocumentViewTest, ReadOnlyAndTabNavigatingViewsLeaveEditingKeysAlone) {
    open("abc", true);
    view_.setFocus();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(&view_, &paste);
    EXPECT_FALSE(paste.isAccepted());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QApplication::sendEvent(&view_, &tab);
    EXPECT_FALSE(tab.isAccepted());
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(written_.value(0), QStringLiteral("abc"));
    EXPECT_EQ(content(), QStringLiteral("abc"));
    open("abc", false);
    view_.setTabNavigates(true);
    QKeyEvent navigate(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QApplication::sendEvent(&view_, &navigate);
    settle();
    EXPECT_EQ(content(), QStringLiteral("abc"));
}

TEST_F(TextDocumentViewTest, TypingAtTheRightEdgeScrollsSidewaysButClicksDoNot) {
    open(QByteArray(300, 'x'));
    view_.setFocus();
    frame();
    const double w = view_.style().charWidth();
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(view_.width() - 2), int(view_.style().rowHeight() / 2)));
    settle();
    EXPECT_EQ(view_.horizontalOffset(), 0);
    EXPECT_GT(model_->caret(), 0);
    press(Qt::Key_End);
    EXPECT_GT(view_.horizontalOffset(), 0);
    const double x = model_->caret() * w;
    EXPECT_NEAR(view_.horizontalOffset(), x - view_.textAreaWidth() + 4 * w, 0.001);
    EXPECT_GT(view_.horizontal().maximum, 0);
}

TEST_F(TextDocumentViewTest, DoubleAndTripleClicksSelectTheWordAndTheRow) {
    open("alpha beta\ngamma\n");
    frame();
    const double w = view_.style().charWidth();
    const double h = view_.style().rowHeight();
    const QPoint onBeta(int(view_.gutterWidth() + 7.2 * w), int(h / 2));
    QTest::mouseDClick(&view_, Qt::LeftButton, Qt::NoModifier, onBeta);
    settle();
    EXPECT_EQ(model_->selectionStart(), 6);
    EXPECT_EQ(model_->selectionEnd(), 10);
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, onBeta);
    settle();
    EXPECT_EQ(model_->selectionStart(), 0);
    EXPECT_EQ(model_->selectionEnd(), 11);
}

TEST_F(TextDocumentViewTest, TheWheelScrollsThreeRowsAStep) {
    open(numberedLines(100));
    frame();
    QWheelEvent wheel(QPointF(50, 50), view_.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view_, &wheel);
    settle();
    EXPECT_EQ(model_->topRow().start, numberedLines(100).indexOf("line 4\n"));
}

TEST_F(TextDocumentViewTest, OperationsQueuedForAReplacedModelAreDropped) {
    // Reads wait until the test lets them go, so the operation must wait for its pages.
    auto gate = std::make_shared<GatedSource>(numberedLines(100000));
    document_ = std::make_unique<ByteDocument>(gate, 64);
    show(false, false);
    bool ran = false;
    view_.enqueue([&ran] { ran = true; });
    EXPECT_TRUE(view_.isBusy());
    ByteDocument other(std::make_shared<MemoryByteSource>(QByteArray("other")), 8);
    TextDocumentModel replacement(
        &other, TextCodec::forName(QStringLiteral("utf-8")), [] { return std::shared_ptr<LineIndex>(); },
        false);
    view_.setModel(&replacement);
    gate->open();
    settle();
    EXPECT_FALSE(ran);
    // With the model kept, a queued operation runs once its pages are in.
    view_.setModel(model_.get());
    view_.enqueue([&ran] { ran = true; });
    settle();
    EXPECT_TRUE(ran);
    view_.setModel(nullptr);
}

// Threads of a pool, each held until the end of the scope.
class HeldPoolThreads {
public:
    HeldPoolThreads(const std::function<void(std::function<void()>)>& start, int count) : count_(count) {
        for (int i = 0; i < count; ++i)
            start([this] {
                std::unique_lock lock(mutex_);
                ++held_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                ++ended_;
                changed_.notify_all();
            });
    }
    ~HeldPoolThreads() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        // Jobs still queued start now and end at once; none may outlive this object.
        changed_.wait(lock, [this] { return ended_ == count_; });
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_ == count_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int count_;
    int held_ = 0;
    int ended_ = 0;
    bool released_ = false;
};

// Qt's raster engine hands the rows of a tall translucent fill to the global pool and
// waits for them; a frame that drew its gutter's rule so waited on every frame for pool
// threads, which come late on busy cores (and on idle ones of a virtual machine). With
// every thread of that pool held, a frame is drawn all the same.
TEST_F(TextDocumentViewTest, AFrameWaitsForNoThreadOfTheGlobalPool) {
    open(numberedLines(50));
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    int ended = 0;
    int outwaited = 0;
    bool released = false;
    const int count = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < count; ++i)
        QThreadPool::globalInstance()->start([&] {
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            // Bounded, so that a frame that does wait gets its threads back and the test
            // fails instead of hanging.
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; }))
                ++outwaited;
            ++ended;
            changed.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held == count; }));
    }
    const QStringList rows = frame();
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        changed.wait(lock, [&] { return ended == count; });
    }
    EXPECT_EQ(outwaited, 0) << "the frame waited until the held pool threads gave up";
    EXPECT_EQ(rows.value(0), QStringLiteral("1|line 1"));
}

// Printable ASCII goes to the painter as glyphs at their cells, without Qt's text layout;
// the pixels are the ones drawText gives for the same text there.
TEST_F(TextDocumentViewTest, PrintableAsciiLooksAsTheTextLayoutDrawsIt) {
    const QByteArray text =
        "int f() { return a->b != c && d <= e; } // AV To fi ffi www ~`!@#$%^&*_+=|\\:;'\",.?";
    open(text + "\n");
    const QImage drawn = view_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const DocumentViewStyle& s = view_.style();
    QImage expected(drawn.size(), QImage::Format_RGB32);
    expected.fill(s.background());
    {
        QPainter painter(&expected);
        painter.setFont(s.typeface());
        painter.setPen(s.textBrush());
        painter.drawText(QPointF(view_.gutterWidth(), 1.5 + s.ascent()), QString::fromLatin1(text));
    }
    const int left = int(std::ceil(view_.gutterWidth()));
    const int rowHeight = int(s.rowHeight());
    int differing = 0;
    int inked = 0;
    for (int y = 0; y < rowHeight; ++y) {
        for (int x = left; x < drawn.width(); ++x) {
            differing += drawn.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            inked += expected.pixel(x, y) != s.background().rgb() ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 500) << "the text was drawn";
    EXPECT_EQ(differing, 0);
}

// Reads that never return (a hung mount, a stalled server) hold only the program's own
// pools. Qt's raster engine hands parts of a large fill to the global pool and waits for
// them, so with page loads there a paint waited forever once as many reads hung as the
// machine has cores. Every thread of those pools held and the document's own reads
// stuck, the global pool stays idle and the window paints and answers a key.
TEST_F(TextDocumentViewTest, ReadsThatNeverReturnLeaveThePaintingAndTheKeysFree) {
    // Past its first page, every read of the document waits.
    auto gate = std::make_shared<GatedSource>(numberedLines(100000));
    {
        HeldPoolThreads blocking([](std::function<void()> job) { BlockingWorkPool::instance()->start(job); },
                                 BlockingWorkPool::maxThreads());
        ASSERT_TRUE(blocking.waitUntilHeld());
        HeldPoolThreads pages([](std::function<void()> job) { BackgroundJobs::start(job); },
                              BackgroundJobs::maxThreads());
        ASSERT_TRUE(pages.waitUntilHeld());
        document_ = std::make_unique<ByteDocument>(gate, 64);
        show(false, false);
        view_.resize(1600, 1200);
        QWidget window;
        window.resize(1600, 1200);
        auto* line = new QLineEdit(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The jump waits for the document's end, which cannot be read yet.
        QTest::keyClick(&view_, Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(view_.isBusy());
        // The paints so far may have lent the global pool parts of a fill; a thread counts as
        // active a moment after its part is done, so the pool is idle once they end, never
        // while a page load sits there.
        QB_WAIT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0, 30000);
        for (int i = 0; i < 3; ++i) {
            view_.repaint();
            window.repaint();
        }
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Q);
        EXPECT_EQ(line->text(), QStringLiteral("q"));
        QB_WAIT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0, 30000);
        EXPECT_TRUE(view_.isBusy());
        gate->open();
    }
    settle();
    const QString drawn = frame().join(QLatin1Char('\n'));
    EXPECT_TRUE(drawn.contains(QStringLiteral("line 100000"))) << drawn.toStdString();
}

TEST_F(TextDocumentViewTest, InAScrollHostTheBarFollowsTheModel) {
    open(numberedLines(1000));
    DocumentScrollHost host(&view_);
    host.resize(600, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    view_.setFocus();
    press(Qt::Key_End, Qt::ControlModifier);
    QB_WAIT_TRUE(host.verticalBar()->value() == host.verticalBar()->maximum(), 30000);
    EXPECT_GT(host.verticalBar()->maximum(), 0);
    view_.setParent(nullptr);
}

} // namespace
