// Drags and the clipboard paste as a user makes them, under a private X server: this
// test starts Xvfb (no window manager), runs the main window in a child process of this
// same executable (the disabled child test below), and moves the real pointer with
// xdotool and fills the real clipboard with xclip. The child prints where its rows are
// and every drop hint its panels show; the parent checks the files on disk.

#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/ChildTestEnvironment.h"
#include "support/LanguageScope.h"
#include "support/PeerProcesses.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>

using namespace qb;

namespace {

constexpr int waitMs = 15000;

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

bool waitFor(const std::function<bool()>& done, int milliseconds = waitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The rows and the empty space of both lists, in screen coordinates.
void announceLayout(MainWindow& window) {
    const std::pair<const char*, FilePanelView*> views[] = {{"left", window.leftPanelView()},
                                                            {"right", window.rightPanelView()}};
    for (const auto& [side, view] : views) {
        PanelListControl* list = view->list();
        FilePanelViewModel* panel = view->viewModel();
        const double rowHeight = view->fileRowHeight();
        for (int row = 0; row < panel->rows().size(); ++row) {
            const auto& entry = panel->rows()[row]->row().entry;
            if (!entry) {
                continue;
            }
            // Rows are found by probing, so that the layout's own answer decides.
            int top = -1;
            for (int y = 0; y < list->viewport()->height(); ++y) {
                if (list->rowIndexAt(20, y) == row) {
                    top = y;
                    break;
                }
            }
            if (top < 0) {
                continue;
            }
            const QPoint global = list->viewport()->mapToGlobal(QPoint(20, top));
            say(QStringLiteral("ROW %1 %2 %3 %4 %5")
                    .arg(QLatin1String(side), entry->name)
                    .arg(global.x())
                    .arg(global.y())
                    .arg(int(rowHeight)));
        }
        const QPoint empty = list->viewport()->mapToGlobal(
            QPoint(list->viewport()->width() / 2, int(list->viewport()->height() - 4 * rowHeight)));
        say(QStringLiteral("EMPTY %1 %2 %3").arg(QLatin1String(side)).arg(empty.x()).arg(empty.y()));
    }
}

struct Row {
    int x = 0;
    int y = 0;
    int height = 0;
};

class DragDropUnderXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        if (!qEnvironmentVariableIsEmpty("QB_XVFB_CHILD_DIR")) {
            return;
        }
        for (const char* name : {"Xvfb", "xdotool", "xclip"}) {
            if (tool(name).isEmpty()) {
                GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)";
            }
        }
        ASSERT_TRUE(work_.isValid());
        // SIGTERM, so that the X server removes its lock and socket even when this process dies.
        test::peer::confine(xvfb_, SIGTERM);
        xvfb_.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        ASSERT_TRUE(xvfb_.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] {
            xvfb_.waitForReadyRead(20);
            return xvfb_.canReadLine() || xvfb_.state() == QProcess::NotRunning;
        }));
        display_ = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());
        ASSERT_NE(display_, QStringLiteral(":")) << "Xvfb gave no display number";
    }

    void TearDown() override {
        if (child_.state() != QProcess::NotRunning) {
            QFile stop(work_.filePath(QStringLiteral("stop")));
            stop.open(QIODevice::WriteOnly);
            stop.close();
            child_.waitForFinished(5000);
        }
        test::peer::stopConfined(child_, 2000);
        test::peer::stopConfined(xvfb_, 3000);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    QString root(const QString& name = QString()) const {
        return name.isEmpty() ? work_.filePath(QStringLiteral("files"))
                              : work_.filePath(QStringLiteral("files/") + name);
    }

    void makeFile(const QString& name, const QByteArray& content = "x") {
        QDir().mkpath(QFileInfo(root(name)).path());
        QFile file(root(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Starts the window and reads where its rows are.
    void startWindow() {
        QProcessEnvironment env = test::childTestEnvironment(environment());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QB_XVFB_CHILD_DIR"), work_.path());
        child_.setProcessEnvironment(env);
        test::peer::confine(child_);
        child_.setProcessChannelMode(QProcess::SeparateChannels);
        child_.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=DragDropUnderXvfbTest.DISABLED_Window"),
                      QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child_.waitForStarted(5000));
        ASSERT_TRUE(readUntil(QStringLiteral("READY")))
            << output_.join('\n').toStdString() << child_.readAllStandardError().toStdString();
        rows_.clear();
        for (const QString& line : std::as_const(output_)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 6 && parts[0] == QLatin1String("ROW")) {
                rows_.insert(parts[1] + QLatin1Char('/') + parts[2],
                             Row{parts[3].toInt(), parts[4].toInt(), parts[5].toInt()});
            } else if (parts.size() == 4 && parts[0] == QLatin1String("EMPTY")) {
                rows_.insert(parts[1] + QStringLiteral("/"), Row{parts[2].toInt(), parts[3].toInt(), 0});
            }
        }
    }

    bool readUntil(const QString& marker, int milliseconds = waitMs) {
        return waitFor(
                   [&] {
                       child_.waitForReadyRead(20);
                       while (child_.canReadLine()) {
                           output_.append(QString::fromUtf8(child_.readLine()).trimmed());
                       }
                       for (const QString& line : std::as_const(output_)) {
                           if (line.contains(marker)) {
                               return true;
                           }
                       }
                       return child_.state() == QProcess::NotRunning;
                   },
                   milliseconds) &&
               std::any_of(output_.begin(), output_.end(),
                           [&](const QString& line) { return line.contains(marker); });
    }

    Row row(const QString& key) const {
        EXPECT_TRUE(rows_.contains(key)) << key.toStdString();
        return rows_.value(key);
    }

    int run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) {
            return -1;
        }
        if (!input.isNull()) {
            process.write(input);
        }
        process.closeWriteChannel();
        process.waitForFinished(10000);
        return process.exitCode();
    }

    // Reads what the window said so far.
    void pump() {
        child_.waitForReadyRead(20);
        while (child_.canReadLine())
            output_.append(QString::fromUtf8(child_.readLine()).trimmed());
    }

    int clipboardChanges() {
        pump();
        return int(output_.filter(QRegularExpression(QStringLiteral("^CLIPBOARD "))).size());
    }

    // Puts the bytes on the clipboard as that type, then waits until the X server names
    // xclip's offer and the window has heard of the new owner: until then it would read
    // the types of the offer before.
    bool setClipboard(const QString& type, const QByteArray& bytes) {
        const int changesBefore = clipboardChanges();
        const QString xclip = tool("xclip");
        // Plain text goes in as a user's "printf hi | xclip -sel c" does: xclip's default targets.
        QStringList arguments{"-selection", "clipboard"};
        if (type != QLatin1String("UTF8_STRING")) {
            arguments << "-t" << type;
        }
        if (run(xclip, arguments, bytes) != 0) {
            return false;
        }
        const bool owned = waitFor([&] {
            QProcess targets;
            targets.setProcessEnvironment(environment());
            targets.start(xclip, {"-selection", "clipboard", "-o", "-t", "TARGETS"});
            targets.waitForFinished(5000);
            return targets.readAllStandardOutput().contains(type.toUtf8());
        });
        return owned && waitFor([&] { return clipboardChanges() > changesBefore; });
    }

    void xdotool(const QStringList& arguments) const {
        EXPECT_EQ(run(tool("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
    }

    // Presses Enter in the visible window of that title until done() holds; a window that
    // is still being mapped refuses the focus, so the key is sent again.
    bool acceptDialog(const QString& title, const std::function<bool()>& done) const {
        const QStringList search{"search", "--onlyvisible", "--name",
                                 QLatin1Char('^') + title + QLatin1Char('$')};
        return waitFor([&] {
            if (done()) {
                return true;
            }
            if (run(tool("xdotool"), search) == 0) {
                run(tool("xdotool"), search + QStringList{"windowfocus", "--sync", "key", "Return"});
                // On a loaded machine the window may take seconds to close after the key;
                // a second Return sent meanwhile lands in the panel below and opens the
                // entry under the cursor, whose window then blocks the next dialog.
                waitFor([&] { return done() || run(tool("xdotool"), search) != 0; }, 5000);
            }
            return done();
        });
    }

    // Presses at from, moves through the given points in small steps, releases at the last.
    void drag(QPoint from, const QList<QPoint>& path) const {
        xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
        QThread::msleep(150);
        xdotool({"mousedown", "1"});
        QThread::msleep(150);
        QPoint at = from;
        for (const QPoint& to : path) {
            for (int step = 1; step <= 6; ++step) {
                const QPoint p = at + (to - at) * step / 6;
                xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
                QThread::msleep(60);
            }
            at = to;
        }
        QThread::msleep(300);
        xdotool({"mouseup", "1"});
        QThread::msleep(300);
    }

    QTemporaryDir work_;
    QProcess xvfb_;
    QProcess child_;
    QString display_;
    QStringList output_;
    QHash<QString, Row> rows_;
};

} // namespace

// The window the parent drives; runs only in the child the parent starts.
TEST_F(DragDropUnderXvfbTest, DISABLED_Window) {
    const QString dir = qEnvironmentVariable("QB_XVFB_CHILD_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "started by the parent test only";
    }
    test::LanguageScope language{"en"};
    QApplication::setQuitOnLastWindowClosed(false);
    SettingsStore store(dir + QStringLiteral("/config"));
    {
        QDir().mkpath(dir + QStringLiteral("/config"));
        QFile settings(store.settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("[general]\nlanguage = \"en\"\nconfirm_drag_and_drop = false\n"
                           "[window]\nwidth = 1200\nheight = 700\nx = 0\ny = 0\n"
                           "[panels]\nleft_path = \"%1/files/left\"\nright_path = \"%1/files/right\"\n")
                .arg(dir)
                .toUtf8());
    }
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    MainWindowViewModel* vm = window->viewModel();
    const auto listed = [](const FilePanelViewModel* panel) {
        return !panel->path().isEmpty() && !panel->isLoading() &&
               panel->path().endsWith(QLatin1String("left")) !=
                   panel->path().endsWith(QLatin1String("right"));
    };
    QB_WAIT_TRUE(listed(vm->leftPanel()) && listed(vm->rightPanel()), 10000);
    for (FilePanelViewModel* panel : {vm->leftPanel(), vm->rightPanel()}) {
        const QString side = panel == vm->leftPanel() ? QStringLiteral("left") : QStringLiteral("right");
        QObject::connect(panel, &FilePanelViewModel::dropHintChanged, panel, [panel, side] {
            if (!panel->dropHint().isEmpty()) {
                say(QStringLiteral("HINT %1 %2").arg(side, panel->dropHint()));
            }
        });
    }
    // The parent pastes only once the window has heard of the new clipboard owner.
    int clipboardChanges = 0;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, window, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            say(QStringLiteral("CLIPBOARD %1").arg(++clipboardChanges));
    });
    // A paste request arrives as a file: the parent has filled the clipboard by then.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QFile request(dir + QStringLiteral("/paste"));
        if (request.exists()) {
            request.remove();
            vm->setActive(vm->leftPanel());
            vm->keep(vm->commands().runAsync(QStringLiteral("paste_clipboard")), QStringLiteral("error.paste_clipboard"));
        }
    });
    poll.start(100);
    QTest::qWait(300);
    announceLayout(*window);
    say(QStringLiteral("READY"));
    QB_WAIT_TRUE(QFile::exists(dir + QStringLiteral("/stop")), 120000);
    window->close();
}

TEST_F(DragDropUnderXvfbTest, DragsBetweenAndWithinPanels) {
    makeFile(QStringLiteral("left/a.txt"), "alpha");
    makeFile(QStringLiteral("left/b.txt"), "beta");
    makeFile(QStringLiteral("left/box/inside.txt"));
    makeFile(QStringLiteral("right/r.txt"));
    ASSERT_NO_FATAL_FAILURE(startWindow());

    // 1. To the other panel: a copy, the source stays.
    const Row a = row(QStringLiteral("left/a.txt"));
    const Row emptyRight = row(QStringLiteral("right/"));
    drag(QPoint(a.x, a.y + a.height / 2), {QPoint(emptyRight.x, emptyRight.y)});
    EXPECT_TRUE(waitFor([&] { return QFile::exists(root(QStringLiteral("right/a.txt"))); }))
        << output_.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("left/a.txt"))));

    // 2. Onto a folder of the same panel: nothing while the pointer is less than one row
    // from where it was pressed, a move once it has gone further. Folders sort first, so
    // a.txt lies right below box.
    const Row b = row(QStringLiteral("left/b.txt"));
    const Row box = row(QStringLiteral("left/box"));
    ASSERT_GT(b.height, 8);
    ASSERT_EQ(a.y, box.y + box.height) << "a.txt right below box";
    drag(QPoint(a.x + 40, a.y + 2), {QPoint(a.x + 40, box.y + box.height - 4)});
    QThread::msleep(500);
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("left/a.txt")))) << "moved before leaving the start area";
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("left/box/a.txt"))));
    const int direction = box.y > b.y ? 1 : -1;
    const QPoint away(b.x + 40, b.y + b.height / 2 + direction * 3 * b.height);
    drag(QPoint(b.x, b.y + b.height / 2), {away, QPoint(box.x + 40, box.y + box.height / 2)});
    EXPECT_TRUE(waitFor([&] { return QFile::exists(root(QStringLiteral("left/box/b.txt"))); }))
        << output_.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(root(QStringLiteral("left/b.txt"))); }));
    EXPECT_EQ(QFile(root(QStringLiteral("left/box/b.txt"))).size(), 4);

    // 3. A folder onto itself, after leaving the start area: refused with the text.
    const Row boxAgain = row(QStringLiteral("left/box"));
    const QPoint boxCenter(boxAgain.x + 30, boxAgain.y + boxAgain.height / 2);
    drag(boxCenter, {boxCenter + QPoint(10, 3 * boxAgain.height), boxCenter});
    EXPECT_TRUE(readUntil(QStringLiteral("HINT left A folder cannot be placed inside itself")))
        << output_.join('\n').toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("left/box/inside.txt"))));
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("left/box/box"))));
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("right/box"))));
}

TEST_F(DragDropUnderXvfbTest, PasteFromTheClipboard) {
    makeFile(QStringLiteral("left/.keep"));
    makeFile(QStringLiteral("elsewhere/report.pdf"), "%PDF-1.4");
    QDir().mkpath(root(QStringLiteral("right")));
    ASSERT_NO_FATAL_FAILURE(startWindow());
    const auto requestPaste = [&] {
        QFile request(work_.filePath(QStringLiteral("paste")));
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    };
    const auto paste = [&](const QString& expected) {
        requestPaste();
        // The paste dialog opens over the window; Enter accepts the proposed name.
        EXPECT_TRUE(acceptDialog(QStringLiteral("Paste from Clipboard"),
                                 [&] { return QFile::exists(root(QStringLiteral("left/") + expected)); }))
            << expected.toStdString() << " among "
            << QDir(root(QStringLiteral("left")))
                   .entryList(QDir::Files | QDir::Hidden)
                   .join(',')
                   .toStdString();
        // The next paste must not find this dialog still closing.
        EXPECT_TRUE(waitFor([&] {
            return run(tool("xdotool"), {"search", "--onlyvisible", "--name", "^Paste from Clipboard$"}) != 0;
        }));
    };

    // A file list is copied into the panel through the transfer flow, without a name question.
    // It goes first: a Return of a text paste's dialog may reach the panel once the dialog has
    // closed and preview the pasted file, and that window would hold the copy dialog back.
    const QByteArray uri =
        QUrl::fromLocalFile(root(QStringLiteral("elsewhere/report.pdf"))).toEncoded() + "\n";
    ASSERT_TRUE(setClipboard(QStringLiteral("text/uri-list"), uri));
    requestPaste();
    // The copy dialog of the transfer flow asks for the target; Enter accepts it.
    EXPECT_TRUE(acceptDialog(QStringLiteral("Copy"),
                             [&] { return QFile::exists(root(QStringLiteral("left/report.pdf"))); }));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(root(QStringLiteral("left/report.pdf"))); }));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("elsewhere/report.pdf"))));

    ASSERT_TRUE(setClipboard(QStringLiteral("UTF8_STRING"), "hi"));
    paste(QStringLiteral("clipboard.txt"));
    QFile text(root(QStringLiteral("left/clipboard.txt")));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), QByteArrayLiteral("hi")) << "no byte-order mark";

    // The second paste proposes the numbered name.
    ASSERT_TRUE(setClipboard(QStringLiteral("UTF8_STRING"), "again"));
    paste(QStringLiteral("clipboard (2).txt"));

    ASSERT_TRUE(setClipboard(QStringLiteral("text/html"), "<p>hi</p>"));
    paste(QStringLiteral("clipboard.html"));
    QFile html(root(QStringLiteral("left/clipboard.html")));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_EQ(html.readAll(), QByteArrayLiteral("\xEF\xBB\xBF<p>hi</p>"));
}
