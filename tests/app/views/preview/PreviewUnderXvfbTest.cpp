// The preview as a user opens it, under a private X server: this test starts Xvfb (no
// window manager), runs the main window in a child process of this same executable (the
// disabled child test below) and presses the real keys and buttons with xdotool. The
// child prints what its windows show, from their child widgets, whenever it changes:
// the windows that open and close, labels, the rows the text and hex views drew, the
// checked View items, the picture sizes and where the keyboard focus is. The parent
// reads those lines and compares them with what other tools say of the same files
// (wc, xxd, ffmpeg). The times it prints (F3 to the window, Ctrl+End to the last page)
// are for reading; bench/app_preview.sh holds them to their goals.

#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/preview/PreviewWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include "app/ShellTestApplication.h"
#include "support/ChildTestEnvironment.h"
#include "support/LanguageScope.h"
#include "support/PeerProcesses.h"
#include "support/QtWait.h"
#include "support/SshdServer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>

using namespace qb;

namespace {

// The usual limit for one awaited step, used by the parent's waits and by the child's resizing
// loop.
constexpr int waitMs = 20000;

// Searches the PATH and gives an empty string when the program is not found, which SetUp turns
// into a skipped test.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Sleeps between the looks and runs no event loop, so the condition itself has to fetch whatever
// it waits for, as readUntil does by calling pump. The condition is tested before the clock, so it
// runs at least once even with a limit of 0.
bool waitFor(const std::function<bool()>& done, int milliseconds = waitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(30);
    }
    return true;
}

// Standard output is a pipe in the child and would be buffered in blocks; without the flush the
// parent would wait for lines that are still in the child's memory.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Keeps a record on one line, since the parent splits the child's output at line feeds.
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// ---------------------------------------------------------------------------------------
// The child: the main window and a reporter that prints what its windows show.

// Watches every visible top-level window and prints what changed since the last look.
class WindowReporter : public QObject {
public:
    // Three sources feed the report: the application-wide event filter for keys and closing
    // windows, the focusChanged signal, and a look at all windows every 25 ms for the rest. A
    // state that comes and goes between two looks can therefore go unreported.
    explicit WindowReporter(MainWindow* main) : main_(main) {
        clock_.start();
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* now) { reportFocus(now); });
        timer_.setInterval(25);
        connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start();
    }

    // Milliseconds since the reporter was made. The report lines take their time from this one
    // clock, so the parent can subtract them without counting its own delays or the start of
    // xdotool.
    qint64 now() const { return clock_.elapsed(); }

    // Builds a place such as "Window:Widget right-panel active" from the window's object name, or
    // its class name when it has none, and the class of the focused widget. The panel side and its
    // state come last because focusSettlesOn compares the end of the line.
    void reportFocus(QWidget* widget) {
        QString where = QStringLiteral("none");
        if (widget) {
            const QString window = widget->window()->objectName().isEmpty()
                                       ? QString::fromLatin1(widget->window()->metaObject()->className())
                                       : widget->window()->objectName();
            where = window + QLatin1Char(':') + QString::fromLatin1(widget->metaObject()->className());
            for (FilePanelView* view : {main_->leftPanelView(), main_->rightPanelView()}) {
                if (view->isAncestorOf(widget) || view == widget) {
                    const bool active = view->viewModel() == main_->viewModel()->activePanel();
                    where += view == main_->leftPanelView() ? QStringLiteral(" left-panel")
                                                            : QStringLiteral(" right-panel");
                    where += active ? QStringLiteral(" active") : QStringLiteral(" inactive");
                }
            }
        }
        say(QStringLiteral("FOCUS %1 %2").arg(now()).arg(where));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window that closes at once after its last change (the download window on its
        // finish) is looked at once more on its way out.
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // Only windows that an earlier look has already announced are looked at here, so a
            // report on a window never comes before its OPEN line.
            for (const auto& [window, name] : open_)
                if (window == watched)
                    lookAt(window, name);
        }
        // A key bound to a command never reaches a widget as a press; the override
        // request before it does.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            watched->isWidgetType()) {
            auto* key = static_cast<QKeyEvent*>(event);
            // One line per key press, however many widgets see it on its way.
            if (key->timestamp() != lastKeyTime_ || key->key() != lastKey_) {
                lastKeyTime_ = key->timestamp();
                lastKey_ = key->key();
                // The portable form does not depend on the language or platform, so the parent can
                // match names such as "Ctrl+End".
                const QString name = QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText);
                say(QStringLiteral("KEY %1 %2").arg(now()).arg(name));
            }
        }
        // Returning false passes the event on; the reporter watches and must not swallow a key or
        // a hide.
        return false;
    }

private:
    // Remembers the last value under the key and prints the line only when the value is new or
    // different. The line itself cannot be compared, because it contains the time. The parent must
    // therefore not expect a second line for a value that stayed the same.
    void set(const QString& key, const QString& value, const QString& line) {
        auto found = last_.find(key);
        if (found != last_.end() && *found == value)
            return;
        last_.insert(key, value);
        say(line);
    }

    // One pass first announces and reads the windows now visible, then closes the records of those
    // it did not meet. The main window is left out; its state reaches the parent through focus
    // lines and command answers.
    void look() {
        QSet<QWidget*> seen;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window == main_)
                continue;
            seen.insert(window);
            const QString name = window->objectName().isEmpty()
                                     ? QString::fromLatin1(window->metaObject()->className())
                                     : window->objectName();
            // Windows are told apart by pointer, since two of them can carry the same name.
            const auto known = std::find_if(open_.begin(), open_.end(),
                                            [window](const auto& item) { return item.first == window; });
            if (known == open_.end()) {
                open_.emplace_back(window, name);
                say(QStringLiteral("OPEN %1 %2 %3").arg(name).arg(now()).arg(window->windowTitle()));
            }
            lookAt(window, name);
        }
        for (auto it = open_.begin(); it != open_.end();) {
            // A null QPointer means that the window was deleted since the last look; one that is
            // merely hidden is missing from the seen set. Both count as closed.
            if (!it->first || !seen.contains(it->first.data())) {
                say(QStringLiteral("CLOSE %1 %2").arg(it->second).arg(now()));
                // Forgetting the values of a closed window makes the next window of that name
                // report everything again. Otherwise a second PreviewWindow with the same title or
                // picture size would stay silent and the parent would wait in vain. The blank at
                // the end keeps names that merely begin alike apart.
                const QString prefix = it->second + QLatin1Char(' ');
                for (auto key = last_.begin(); key != last_.end();)
                    key = key.key().startsWith(prefix) ? last_.erase(key) : std::next(key);
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // What one window shows now.
    void lookAt(QWidget* window, const QString& name) {
        const QString prefix = name + QLatin1Char(' ');
        set(prefix + QStringLiteral("title"), window->windowTitle(),
            QStringLiteral("TITLE %1 %2 %3").arg(name).arg(now()).arg(window->windowTitle()));
        // Labels without an object name are passed over, because the parent could not tell them
        // apart. isVisibleTo asks whether the label would show if its window did, so the last look
        // at a closing window still reports the texts and not a row of hidden labels.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->objectName().isEmpty())
                continue;
            const QString text =
                label->isVisibleTo(window) ? oneLine(label->text()) : QStringLiteral("<hidden>");
            set(prefix + label->objectName(), text,
                QStringLiteral("LABEL %1 %2 %3 %4").arg(name, label->objectName()).arg(now()).arg(text));
            if (label->objectName() == QLatin1String("ImageView") ||
                label->objectName() == QLatin1String("VideoPosterView")) {
                // The size is that of the pixmap, not of the label, so it follows the zoom: a 4000
                // x 3000 picture at 25 % is reported as 1000x750.
                const QPixmap pixmap = label->pixmap();
                const QString size = pixmap.isNull()
                                         ? QStringLiteral("none")
                                         : QStringLiteral("%1x%2").arg(pixmap.width()).arg(pixmap.height());
                set(prefix + label->objectName() + QStringLiteral("/pixmap"), size,
                    QStringLiteral("PIXMAP %1 %2 %3 %4").arg(name, label->objectName()).arg(now()).arg(size));
            }
        }
        for (QProgressBar* bar : window->findChildren<QProgressBar*>()) {
            // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, and its
            // value then says nothing about progress.
            const QString value = bar->maximum() == 0 && bar->minimum() == 0 ? QStringLiteral("indeterminate")
                                                                             : QString::number(bar->value());
            set(prefix + bar->objectName(), value,
                QStringLiteral("PROGRESS %1 %2 %3").arg(name).arg(now()).arg(value));
        }
        for (QPlainTextEdit* box : window->findChildren<QPlainTextEdit*>()) {
            if (box->objectName() != QLatin1String("ConversationBox"))
                continue;
            // The number of lines serves as the compared value, so a growing log is reported again
            // while only its first line is printed. An empty box counts as 0, not as the 1 that
            // counting line feeds plus one would give.
            const QString text = box->toPlainText();
            const QString lines =
                text.isEmpty() ? QStringLiteral("0") : QString::number(text.count(QLatin1Char('\n')) + 1);
            set(prefix + box->objectName(), lines,
                QStringLiteral("CONVERSATION %1 %2 %3 %4")
                    .arg(name, lines)
                    .arg(now())
                    .arg(oneLine(text.section(QLatin1Char('\n'), 0, 0))));
        }
        if (auto* preview = qobject_cast<PreviewWindow*>(window))
            lookAtPreview(preview, prefix);
    }

    void lookAtPreview(PreviewWindow* preview, const QString& prefix) {
        QStringList layers;
        // The order of this list is the order in the LAYERS line, and the parent matches whole
        // lines such as "LargeTextPanel,SearchBar,FileInfoPanel". Changing the order here breaks
        // those patterns.
        for (const char* layer : {"TextView", "LargeTextPanel", "HexPanel", "ImageScroll", "VideoView",
                                  "UnsupportedLabel", "SearchBar", "ZoomBar", "FileInfoPanel"}) {
            QWidget* widget = preview->findChild<QWidget*>(QString::fromLatin1(layer));
            if (widget && widget->isVisibleTo(preview))
                layers << QString::fromLatin1(layer);
        }
        set(prefix + QStringLiteral("layers"), layers.join(QLatin1Char(',')),
            QStringLiteral("LAYERS %1 %2").arg(now()).arg(layers.join(QLatin1Char(','))));
        // Lists the checked items in menu order and leaves out hidden ones, which may still be
        // checked but which the user cannot see.
        QStringList checked;
        for (QAction* action : preview->viewMenu()->actions())
            if (action->isVisible() && action->isChecked())
                checked << action->objectName();
        set(prefix + QStringLiteral("checked"), checked.join(QLatin1Char(',')),
            QStringLiteral("CHECKED %1 %2").arg(now()).arg(checked.join(QLatin1Char(','))));
        if (PreviewViewModel* model = preview->viewModel()) {
            // Formatted counts only while the text is on view; with the hex view shown the answer
            // is "plain" even if the model would show formatted text again later.
            const QString formatted = model->showFormatted() && model->isTextVisible()
                                          ? QStringLiteral("formatted")
                                          : QStringLiteral("plain");
            set(prefix + QStringLiteral("formatted"), formatted,
                QStringLiteral("PRESENTATION %1 %2").arg(now()).arg(formatted));
        }
        if (preview->textDocumentView()->isVisible()) {
            // These are the rows that the view drew, so a match proves more than a loaded model:
            // the text has reached the screen.
            const QString rows = preview->textDocumentView()->drawnRows().join(QStringLiteral(" | "));
            set(prefix + QStringLiteral("text-rows"), rows,
                QStringLiteral("TEXTROWS %1 %2").arg(now()).arg(rows));
        }
        if (preview->hexDocumentView()->isVisible()) {
            const QString rows = preview->hexDocumentView()->drawnRows().join(QStringLiteral(" | "));
            set(prefix + QStringLiteral("hex-rows"), rows,
                QStringLiteral("HEXROWS %1 %2").arg(now()).arg(rows));
        }
        if (auto* scroll = preview->findChild<QScrollArea*>(QStringLiteral("ImageScroll"));
            scroll && scroll->isVisible()) {
            // The viewport is the area inside the scroll frame, which is what the picture is
            // fitted into and what the viewport command aims at.
            const QSize size = scroll->viewport()->size();
            const QString text = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            set(prefix + QStringLiteral("viewport"), text,
                QStringLiteral("VIEWPORT %1 %2").arg(now()).arg(text));
        }
    }

    MainWindow* main_;
    QElapsedTimer clock_;
    QTimer timer_;
    // The name is stored beside the pointer because the CLOSE line still needs it after the window
    // has been deleted.
    std::vector<std::pair<QPointer<QWidget>, QString>> open_;
    QHash<QString, QString> last_;
    quint64 lastKeyTime_ = 0;
    int lastKey_ = 0;
};

// Set only in the child, once the main window has listed both panels. The window owns the object,
// and in the parent the pointer stays null.
WindowReporter* reporter = nullptr;

// Gives the first visible preview, or null; the commands that use it answer in a way the parent
// recognises as failure instead of stopping the child.
PreviewWindow* shownPreview() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* preview = qobject_cast<PreviewWindow*>(window); preview && preview->isVisible())
            return preview;
    return nullptr;
}

// The arguments are taken by value because a coroutine outlives the call that started it.
// References to the caller's variables would dangle after the first suspension.
qb::Task<void> showRemote(QPointer<FilePanelViewModel> panel, std::shared_ptr<SftpFileSystem> remote,
                             QString home) {
    const bool shown = co_await panel->setFileSystemAsync(remote, home);
    say(QStringLiteral("REMOTE %1").arg(shown ? QStringLiteral("listed") : QStringLiteral("failed")));
}

// Prints the line only after the settings have been applied. This can be later than the DONE of
// the command, so the parent waits for the line itself.
qb::Task<void> applySettingsThenSay(MainWindowViewModel* vm, Settings settings, QString line) {
    auto applying = vm->applySettingsAsync(std::move(settings));
    co_await std::move(applying);
    say(line);
}

// Runs one command of the parent; the answer lines start with its verb.
void runCommand(MainWindow* window, const QStringList& words) {
    MainWindowViewModel* vm = window->viewModel();
    const QString verb = words.value(0);
    if (verb == QLatin1String("cursor")) {
        // cursor left|right name: that panel becomes active with the cursor on the name.
        FilePanelViewModel* panel =
            words.value(1) == QLatin1String("left") ? vm->leftPanel() : vm->rightPanel();
        FilePanelView* view = panel == vm->leftPanel() ? window->leftPanelView() : window->rightPanelView();
        vm->setActive(panel);
        // The command was split at blanks, so the rest is joined again to allow names that contain
        // them.
        const QString name = words.mid(2).join(QLatin1Char(' '));
        for (int row = 0; row < panel->rows().size(); ++row) {
            // A row can be without a file entry, and such rows cannot match. The comparison takes
            // the exact name.
            const auto& entry = panel->rows()[row]->row().entry;
            if (entry && entry->name == name) {
                panel->setCursor(row);
                // The cursor alone is not enough: the next real F3 goes to the focused widget, so
                // the list of that panel must hold the focus.
                view->list()->setFocus();
                say(QStringLiteral("CURSOR %1").arg(name));
                return;
            }
        }
        say(QStringLiteral("CURSOR missing %1").arg(name));
    } else if (verb == QLatin1String("viewport")) {
        // viewport w h: the preview is resized until its picture area has that size.
        PreviewWindow* preview = shownPreview();
        auto* scroll = preview ? preview->findChild<QScrollArea*>(QStringLiteral("ImageScroll")) : nullptr;
        const QSize wanted(words.value(1).toInt(), words.value(2).toInt());
        // The X server answers each resize in its own time; a loaded machine takes seconds.
        QElapsedTimer resizing;
        resizing.start();
        while (scroll && scroll->viewport()->size() != wanted && resizing.elapsed() < waitMs) {
            // Moves the window size by what the viewport is off. With a viewport of 900x500 and a
            // goal of 800x600, the window becomes 100 narrower and 100 higher. The loop repeats
            // this because the layout inside may change with the new size.
            preview->resize(preview->size() + wanted - scroll->viewport()->size());
            QTest::qWaitFor([&] { return scroll->viewport()->size() == wanted; }, 500);
        }
        // Without a picture area the size is invalid and the answer reads "-1x-1", which fails the
        // parent's comparison.
        const QSize size = scroll ? scroll->viewport()->size() : QSize();
        say(QStringLiteral("VIEWPORTSET %1x%2").arg(size.width()).arg(size.height()));
    } else if (verb == QLatin1String("menu")) {
        // menu: where the View menu's title is; menu key: where that item of the open menu is.
        PreviewWindow* preview = shownPreview();
        if (!preview) {
            say(QStringLiteral("AT none"));
            return;
        }
        QRect rect;
        QWidget* owner = nullptr;
        // The menu's title can be located while the menu is closed, but an item only while it is
        // open. The parent therefore asks twice, clicking the title in between.
        if (words.size() == 1) {
            auto* bar = preview->findChild<QMenuBar*>(QStringLiteral("DocumentMenuBar"));
            rect = bar->actionGeometry(preview->viewMenu()->menuAction());
            owner = bar;
        } else if (preview->viewMenu()->isVisible()) {
            for (QAction* action : preview->viewMenu()->actions())
                if (action->objectName() == words.value(1))
                    rect = preview->viewMenu()->actionGeometry(action);
            owner = preview->viewMenu();
        }
        // An unknown or hidden item leaves the rectangle empty, and a closed menu leaves no owner.
        // The parent takes "AT none" as a sign to ask again.
        if (!owner || rect.isEmpty()) {
            say(QStringLiteral("AT none"));
            return;
        }
        // xdotool moves the pointer in screen coordinates, so the centre is converted from those
        // of the widget.
        const QPoint at = owner->mapToGlobal(rect.center());
        say(QStringLiteral("AT %1 %2").arg(at.x()).arg(at.y()));
    } else if (verb == QLatin1String("shot")) {
        // shot path: the preview as the X server shows it.
        PreviewWindow* preview = shownPreview();
        const bool saved = preview && preview->screen()->grabWindow(preview->winId()).save(words.value(1));
        say(QStringLiteral("SHOT %1").arg(saved ? QStringLiteral("saved") : QStringLiteral("failed")));
    } else if (verb == QLatin1String("media")) {
        // media on|off: whether browsing from a picture also visits the videos.
        Settings settings = vm->settings();
        settings.general.previewBrowseAllMedia = words.value(1) == QLatin1String("on");
        // Answered once the window has applied it.
        vm->keep(
            applySettingsThenSay(vm, std::move(settings), QStringLiteral("MEDIA %1").arg(words.value(1))));
    } else if (verb == QLatin1String("remote")) {
        // remote: the left panel shows the home of the test's sshd.
        SshClientOptions options;
        // The port, key, known hosts file and home folder reach the child through environment
        // variables that the remote test adds when it starts the window.
        options.knownHostsPath = qEnvironmentVariable("QB_SFTP_KNOWN_HOSTS");
        options.confirmHostKey = [](const SftpHostKey&, bool) { return true; };
        SftpConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = qEnvironmentVariable("QB_SFTP_PORT").toInt();
        settings.username = QString::fromLatin1(test::SshdServer::userName);
        settings.privateKeyPath = qEnvironmentVariable("QB_SFTP_KEY");
        settings.connectTimeoutSeconds = 10;
        auto remote = std::make_shared<SftpFileSystem>(settings, std::nullopt, SftpFileSystem::LogCallback{},
                                                       SshClientSftpConnection::factory(options));
        vm->setActive(vm->leftPanel());
        vm->keep(showRemote(vm->leftPanel(), remote, qEnvironmentVariable("QB_SFTP_HOME")));
    } else if (verb == QLatin1String("focus")) {
        if (reporter)
            reporter->reportFocus(QApplication::focusWidget());
    }
}

// The parent's side of the conversation. Commands go out through a file in the work folder and
// answers come back on the child's standard output, while keys and clicks take the way through the
// X server. output_ collects the lines received so far and mark_ says from which of them on
// readUntil looks.
class PreviewUnderXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The child runs a test of this same fixture and so passes through here too. It has to
        // stop at this point, or it would start an X server of its own.
        if (!qEnvironmentVariableIsEmpty("QB_XVFB_CHILD_DIR"))
            return;
        for (const char* name : {"Xvfb", "xdotool", "convert", "ffmpeg", "xxd"}) {
            if (tool(name).isEmpty())
                GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(work_.isValid());
        QDir().mkpath(work_.filePath(QStringLiteral("tmp")));
        QDir().mkpath(work_.filePath(QStringLiteral("home")));
        test::peer::confine(xvfb_, SIGTERM);
        // With -displayfd the server picks a free display number itself and writes it to
        // descriptor 1, its standard output. Tests running side by side therefore cannot take the
        // same display.
        xvfb_.start(tool("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"});
        ASSERT_TRUE(xvfb_.waitForStarted(5000));
        // The wait also ends when the server has died. The line read below is then empty and the
        // check of the display name reports it, instead of the full time running out.
        ASSERT_TRUE(waitFor([&] {
            xvfb_.waitForReadyRead(20);
            return xvfb_.canReadLine() || xvfb_.state() == QProcess::NotRunning;
        }));
        display_ = QStringLiteral(":") + QString::fromLatin1(xvfb_.readLine().trimmed());
        ASSERT_NE(display_, QStringLiteral(":")) << "Xvfb gave no display number";
    }

    void TearDown() override {
        // The child goes first, while its X server still runs, so that it can close its window in
        // order. The stop command is sent without waiting for an answer because the child sends no
        // DONE for it.
        if (child_.state() != QProcess::NotRunning) {
            command(QStringLiteral("stop"), false);
            child_.waitForFinished(5000);
        }
        test::peer::stopConfined(child_, 2000);
        test::peer::stopConfined(xvfb_, 3000);
        if (HasFailure())
            std::printf("child said:\n%s\n", output_.join('\n').toUtf8().constData());
    }

    QProcessEnvironment environment() const {
        // xdotool and the window both get this environment, so both meet on the private display.
        // The Wayland variable is removed so that no program prefers the desktop session of the
        // machine.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    QString files(const QString& name = QString()) const {
        return name.isEmpty() ? work_.filePath(QStringLiteral("files"))
                              : work_.filePath(QStringLiteral("files/") + name);
    }

    int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
            int timeoutMs = 60000) const {
        // The process is a local object: if it is still running when the time is up, its
        // destructor kills it. windowOf depends on this to end a search that found nothing.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForStarted(5000))
            return -1;
        // Closes the program's standard input, so that one that reads from it sees the end at once
        // instead of waiting.
        process.closeWriteChannel();
        process.waitForFinished(timeoutMs);
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void makeText(const QString& name, const QByteArray& text) {
        // A fatal assertion in a helper returns only from the helper, so the tests wrap this call
        // in ASSERT_NO_FATAL_FAILURE. The folder is created first, since opening a file does not
        // create it.
        QDir().mkpath(QFileInfo(files(name)).path());
        QFile file(files(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Starts the window with these general settings lines.
    void startWindow(const QString& general = QString(), const QProcessEnvironment& extra = {}) {
        // Later entries replace earlier ones: the child's private folders override the inherited
        // environment, and the caller's extra variables come last and win over both.
        QProcessEnvironment env = test::childTestEnvironment(environment());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // This variable tells the child what it is: it makes SetUp return early and lets the
        // disabled test run instead of skipping itself.
        env.insert(QStringLiteral("QB_XVFB_CHILD_DIR"), work_.path());
        env.insert(QStringLiteral("QB_XVFB_GENERAL"), general);
        // The private documents folder and every other temporary file of the window.
        env.insert(QStringLiteral("TMPDIR"), work_.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QUILLBARROW_CONFIG_DIR"), work_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), work_.filePath(QStringLiteral("home/.cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), work_.filePath(QStringLiteral("home/.local/share")));
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        child_.setProcessEnvironment(env);
        test::peer::confine(child_);
        // Warnings on standard error stay out of the report lines; they are shown if the window
        // does not become ready.
        child_.setProcessChannelMode(QProcess::SeparateChannels);
        child_.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=PreviewUnderXvfbTest.DISABLED_Window"),
                      QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child_.waitForStarted(5000));
        // READY comes after both panels are listed and the command poll runs, so commands sent
        // earlier could meet an unfinished window. A child that exits first ends the wait with an
        // empty line.
        ASSERT_FALSE(readUntil(QRegularExpression(QStringLiteral("^READY")), 30000).isEmpty())
            << child_.readAllStandardError().toStdString();
        const QString title = QStringLiteral("^QuillBarrow");
        // READY only says what the child believes; this makes sure that the X server shows the
        // window too, since keys are sent to what xdotool finds there.
        ASSERT_EQ(run(tool("xdotool"), {"search", "--sync", "--onlyvisible", "--name", title}), 0);
    }

    void pump() {
        // Waits at most 20 ms for new output and then takes the complete lines only. Half a line
        // stays in the process buffer until its end has arrived, so patterns are not tried on
        // fragments.
        child_.waitForReadyRead(20);
        while (child_.canReadLine())
            output_.append(QString::fromUtf8(child_.readLine()).trimmed());
    }

    // The first line from index `from` on that matches; empty when none came in time.
    QString readUntil(const QRegularExpression& pattern, int milliseconds = waitMs, int from = -1) {
        // The default starts at the mark; passing 0 searches everything the child has said.
        if (from < 0)
            from = mark_;
        QString found;
        waitFor(
            [&] {
                pump();
                // The whole range is searched again on each look, including lines that came before
                // the call. Several expectations can thus be checked in any order, whichever line
                // the child printed first.
                for (int i = from; i < output_.size(); ++i) {
                    if (pattern.match(output_[i]).hasMatch()) {
                        found = output_[i];
                        return true;
                    }
                }
                // A child that has ended will not print more, so the wait stops. As the lines were
                // read and searched before this, its last words are still considered, and the
                // result is empty as after a time-out.
                return child_.state() == QProcess::NotRunning;
            },
            milliseconds);
        return found;
    }
    QString readUntil(const QString& pattern, int milliseconds = waitMs) {
        return readUntil(QRegularExpression(pattern), milliseconds);
    }

    // From now on, readUntil looks only at lines that come after this point.
    void markNow() {
        // Lines already waiting in the pipe are taken in first, so that they fall before the mark.
        // Call this before the action and not after it, or a quick answer may land before the mark
        // and be missed.
        pump();
        mark_ = output_.size();
    }

    // The last line so far that matches.
    QString lastLine(const QString& pattern) {
        // Looks back over all output regardless of the mark. This suits values that the reporter
        // prints only on change: the last line gives the current state, however long ago it was
        // printed.
        pump();
        const QRegularExpression re(pattern);
        for (qsizetype i = output_.size() - 1; i >= 0; --i)
            if (re.match(output_[i]).hasMatch())
                return output_[i];
        return {};
    }

    // Whether the focus comes to rest where the report line ends so: once a change of
    // focus reported it there, the window is asked again, so that a focus only passing
    // through does not count.
    bool focusSettlesOn(const QString& ending) {
        readUntil(QRegularExpression(QStringLiteral("^FOCUS \\d+ .*") + QRegularExpression::escape(ending) +
                                     QLatin1Char('$')));
        // The answer is printed before DONE, and command returns after DONE, so the last FOCUS
        // line is at least as new as this question.
        command(QStringLiteral("focus"));
        return lastLine(QStringLiteral("^FOCUS ")).endsWith(ending);
    }

    QString command(const QString& text, bool answered = true) {
        // Each command moves the mark, so a later readUntil sees only what was printed from this
        // command on. Lines needed from before it must be read first.
        markNow();
        // QSaveFile writes to a temporary file and renames it on commit. The child, which polls
        // for this name, therefore finds either no command or a complete one.
        QSaveFile file(work_.filePath(QStringLiteral("command")));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text.toUtf8());
        file.commit();
        if (!answered)
            return {};
        // The child removes the file when it takes the command and prints DONE when it has carried
        // it out. Waiting for both keeps a following command from replacing one not yet read, as
        // they share one file name.
        const bool removed =
            waitFor([&] { return !QFile::exists(work_.filePath(QStringLiteral("command"))); });
        EXPECT_TRUE(removed) << text.toStdString();
        return readUntil(QStringLiteral("^DONE"));
    }

    // The window of that exact title, within the time; empty when none is visible.
    // An exact title as a POSIX pattern for xdotool search.
    static QString exactly(const QString& title) {
        // For example "Preview — a.png" becomes "^Preview — a\.png$"; without the backslash the
        // dot would match any character, and without the anchors a longer title would do.
        QString pattern = QStringLiteral("^");
        for (const QChar c : title) {
            if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
                pattern += QLatin1Char('\\');
            pattern += c;
        }
        return pattern + QLatin1Char('$');
    }

    // The first visible window whose title matches, within the time; empty when none.
    QString windowOf(const QString& pattern, int seconds = 20) {
        QByteArray out;
        // xdotool search --sync waits without end; the run's time-out ends it.
        run(tool("xdotool"), {"search", "--sync", "--onlyvisible", "--name", pattern}, &out, seconds * 1000);
        // xdotool prints one window number per line; the first is used, and no output gives an
        // empty string.
        return QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
    }

    // Keys to the window of that title (focused first); true when xdotool sent them.
    bool keysTo(const QString& pattern, const QStringList& names) {
        const QString window = windowOf(pattern);
        if (window.isEmpty())
            return false;
        // No window manager runs on this display to hand the focus around, so the window is
        // focused explicitly before the keys. The pause of 80 ms keeps the presses apart.
        return run(tool("xdotool"),
                   QStringList{"windowfocus", "--sync", window, "key", "--delay", "80"} + names) == 0;
    }
    bool keys(const QString& title, const QStringList& names) { return keysTo(exactly(title), names); }
    bool mainKeys(const QStringList& names) { return keysTo(QStringLiteral("^QuillBarrow"), names); }

    bool click(const QString& at) {
        const QStringList parts = at.split(QLatin1Char(' '));
        // "AT 120 35" has three parts and is clicked; "AT none" has two, which makes the click
        // fail without moving the pointer.
        if (parts.size() != 3 || parts[0] != QLatin1String("AT"))
            return false;
        return run(tool("xdotool"), {"mousemove", "--sync", parts[1], parts[2], "click", "1"}) == 0;
    }

    // Chooses an item of the preview's View menu with the pointer, as a user does.
    bool chooseView(const QString& key) {
        markNow();
        command(QStringLiteral("menu"));
        if (!click(lastLine(QStringLiteral("^AT "))))
            return false;
        // The menu opens some time after the click on its title, so the place of the item is asked
        // again until the menu can give it.
        bool shown = waitFor([&] {
            command(QStringLiteral("menu ") + key);
            return lastLine(QStringLiteral("^AT ")) != QLatin1String("AT none");
        });
        return shown && click(lastLine(QStringLiteral("^AT ")));
    }

    // Takes the second word, where most reports have their time, as in "KEY 1200 F3". OPEN lines
    // name the window first, as in "OPEN PreviewWindow 1350 title", and need the form with field
    // 2.
    static qint64 timeOf(const QString& line) { return line.section(QLatin1Char(' '), 1, 1).toLongLong(); }
    static qint64 timeOf(const QString& line, int field) {
        return line.section(QLatin1Char(' '), field, field).toLongLong();
    }

    // Holds the test files, the settings, the child's home and temporary folder, and the command
    // file. It is declared before the processes and so destroyed after them, which keeps the
    // folder in place while one could still be using it.
    QTemporaryDir work_;
    QProcess xvfb_;
    QProcess child_;
    QString display_;
    QStringList output_;
    int mark_ = 0;
};

} // namespace

// The window the parent drives; runs only in the child the parent starts.
TEST_F(PreviewUnderXvfbTest, DISABLED_Window) {
    // Without the variable this is someone running the disabled tests by hand; there is no parent
    // to send commands, and the test would only wait.
    const QString dir = qEnvironmentVariable("QB_XVFB_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "started by the parent test only";
    test::LanguageScope language{"en"};
    // The parent decides when the child ends, by its stop command; a closing window must not end
    // the event loop before that.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString config = dir + QStringLiteral("/config");
    SettingsStore store(config);
    {
        QDir().mkpath(config + QStringLiteral("/syntax"));
        // The C definition that ships with the program; this executable does not lie
        // beside the program, so it comes in as the user's.
        QFile::copy(QStringLiteral(QB_SOURCE_ROOT "/src/app/syntax/c-cpp.json"),
                    config + QStringLiteral("/syntax/c-cpp.json"));
        QFile settings(store.settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The settings must be on disk before the controller creates the window. The general lines
        // arrive in one environment variable, where a written "\n" stands for a line break. The
        // fixed size and place of the window keep its layout the same between runs.
        settings.write(
            QStringLiteral("[general]\nlanguage = \"en\"\n%2\n"
                           "[window]\nwidth = 1200\nheight = 800\nx = 0\ny = 0\n"
                           "[panels]\nleft_path = \"%1/files/left\"\nright_path = \"%1/files/right\"\n")
                .arg(dir, qEnvironmentVariable("QB_XVFB_GENERAL")
                              .replace(QStringLiteral("\\n"), QStringLiteral("\n")))
                .toUtf8());
    }
    qputenv("QUILLBARROW_CONFIG_DIR", config.toUtf8());
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    MainWindowViewModel* vm = window->viewModel();
    // A panel counts as listed once it has a path and is no longer loading; before that, the
    // cursor command would not find its rows.
    const auto listed = [](const FilePanelViewModel* panel) {
        return !panel->path().isEmpty() && !panel->isLoading();
    };
    QB_WAIT_TRUE(listed(vm->leftPanel()) && listed(vm->rightPanel()), 10000);
    // Made after the listing, so the first start of the window is not reported; its clock starts
    // here as well.
    reporter = new WindowReporter(window);
    reporter->setParent(window);
    bool stop = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QFile request(dir + QStringLiteral("/command"));
        if (!request.exists() || !request.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(request.readAll()).trimmed();
        request.close();
        // Removing the file before the command runs tells the parent that it was taken. It also
        // protects the commands that wait in an event loop of their own: when this timer fires
        // again in the meantime, it finds no file and does nothing.
        request.remove();
        if (text == QLatin1String("stop")) {
            stop = true;
            return;
        }
        runCommand(window, text.split(QLatin1Char(' ')));
        // Printed when runCommand has returned. Direct answers thus come before it, while those of
        // the remote and media commands depend on a task and may follow later.
        say(QStringLiteral("DONE ") + text);
    });
    poll.start(50);
    QTest::qWait(300);
    say(QStringLiteral("READY"));
    // Ten minutes bound the life of the child, so that it does not stay behind if the parent ends
    // without sending stop.
    QB_WAIT_TRUE(stop, 600000);
    window->close();
}

TEST_F(PreviewUnderXvfbTest, CodeHexAndALargeSparseFile) {
    // A C file of about 300 KB, within the highlighter's limits.
    QByteArray code;
    for (int i = 1; i <= 6000; ++i)
        code += QStringLiteral("/* block %1 */\nstatic int value_%1 = %1; // number\n").arg(i).toUtf8();
    // With these two lines the file has 2 x 6000 + 2 = 12002 line feeds. The doubled backslash
    // writes a backslash and an n into the C text, so it adds no line.
    code += "#include <stdio.h>\nint main(void) { printf(\"done\\n\"); return 0; }\n";
    ASSERT_NO_FATAL_FAILURE(makeText(QStringLiteral("right/a-code.c"), code));
    // 6 GiB, sparse, with text at both ends.
    QByteArray first;
    for (int i = 1; i <= 20000; ++i)
        first += "first part line " + QByteArray::number(i) + '\n';
    ASSERT_NO_FATAL_FAILURE(makeText(QStringLiteral("right/c-large.log"), first));
    {
        QFile large(files(QStringLiteral("right/c-large.log")));
        // ReadWrite keeps what makeText has written; opening with WriteOnly alone would cut the
        // file to nothing.
        ASSERT_TRUE(large.open(QIODevice::ReadWrite));
        // The suffix makes the product 64 bits wide, as 6442450944 does not fit a 32-bit integer.
        // Growing the file adds zero bytes that take up hardly any disk space, and the last part
        // is written behind them.
        ASSERT_TRUE(large.resize(6LL * 1024 * 1024 * 1024));
        ASSERT_TRUE(large.seek(large.size()));
        QByteArray last;
        for (int i = 1; i <= 2000; ++i)
            last += "last part line " + QByteArray::number(i) + '\n';
        large.write(last);
    }
    QDir().mkpath(files(QStringLiteral("left")));
    ASSERT_NO_FATAL_FAILURE(startWindow());

    // F3 on the C file: the window within 2 s, the definition's colours, "Lines: N".
    EXPECT_EQ(command(QStringLiteral("cursor right a-code.c")), QStringLiteral("DONE cursor right a-code.c"));
    ASSERT_TRUE(mainKeys({"F3"}));
    const QString key = readUntil(QStringLiteral("^KEY \\d+ F3$"));
    const QString opened = readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — a-code\\.c$"));
    ASSERT_FALSE(opened.isEmpty());
    // Both times come from the child's clock, so the start of xdotool is not part of the result.
    const qint64 openMs = timeOf(opened, 2) - timeOf(key);
    std::printf("F3 to the preview of a-code.c: %lld ms\n", static_cast<long long>(openMs));
    QByteArray wc;
    ASSERT_EQ(run(tool("wc"), {"-l", files(QStringLiteral("right/a-code.c"))}, &wc), 0);
    // The file ends with a line feed: its lines are what wc counts.
    const int lines = QString::fromUtf8(wc).section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_FALSE(
        readUntil(QStringLiteral("^LABEL PreviewWindow InfoLabel \\d+ Encoding: utf-8    Lines: %1    Size: ")
                      .arg(lines))
            .isEmpty())
        << lastLine(QStringLiteral("InfoLabel")).toStdString();
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ TextView,FileInfoPanel$")).isEmpty());
    // The highlighter colours the text after its pause, on a worker: pictures are taken
    // until they show the colours, or the time is up.
    const QString shot = work_.filePath(QStringLiteral("code.png"));
    {
        QFile definition(QStringLiteral(QB_SOURCE_ROOT "/src/app/syntax/c-cpp.json"));
        ASSERT_TRUE(definition.open(QIODevice::ReadOnly));
        QSet<QRgb> colours;
        // Collects the colours that the definition names, so the test follows changes to that
        // file. The text "#102030" in quotes becomes 0xFF102030, an opaque pixel value.
        const QRegularExpression hex(QStringLiteral("\"#([0-9A-Fa-f]{6})\""));
        for (auto it = hex.globalMatch(QString::fromUtf8(definition.readAll())); it.hasNext();)
            colours.insert(0xFF000000u | it.next().captured(1).toUInt(nullptr, 16));
        QSet<QRgb> found;
        bool pictured = false;
        waitFor([&] {
            pictured = command(QStringLiteral("shot ") + shot) == QStringLiteral("DONE shot ") + shot;
            QImage picture(shot);
            if (!pictured || picture.isNull())
                return false;
            // Format_RGB32 stores one 32-bit value per pixel, which is what allows a scan line to
            // be read as QRgb. Its top byte carries no colour, so it is set to 0xFF on both sides
            // of the comparison.
            picture = picture.convertToFormat(QImage::Format_RGB32);
            // Starting afresh with each picture means that the three colours have to appear
            // together in one picture. Only exact matches count, so blended pixels at the edges of
            // letters add nothing.
            found.clear();
            for (int y = 0; y < picture.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    if (colours.contains(line[x] | 0xFF000000u))
                        found.insert(line[x] | 0xFF000000u);
            }
            return found.size() >= 3;
        });
        ASSERT_TRUE(pictured) << lastLine(QStringLiteral("^SHOT ")).toStdString();
        QStringList names;
        for (QRgb colour : found)
            names << QColor(colour).name();
        std::printf("colours of the C definition in the picture: %s\n", names.join(' ').toUtf8().constData());
        EXPECT_GE(found.size(), 3) << names.join(' ').toStdString();
    }

    // View > Hex shows what xxd shows of the first 64 bytes.
    ASSERT_TRUE(chooseView(QStringLiteral("dialog.document.view_hex")));
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ HexPanel,FileInfoPanel$")).isEmpty());
    EXPECT_FALSE(
        readUntil(QStringLiteral("^CHECKED \\d+ dialog.document.view_hex,dialog.document.file_info$"))
            .isEmpty());
    const QString hexRows = readUntil(QStringLiteral("^HEXROWS \\d+ 0+ "));
    QByteArray xxd;
    ASSERT_EQ(run(tool("xxd"), {"-l", "64", files(QStringLiteral("right/a-code.c"))}, &xxd), 0);
    {
        // Offsets and bytes of both, row by row.
        QStringList expected;
        for (const QString& row : QString::fromUtf8(xxd).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString offset = row.section(QLatin1Char(':'), 0, 0);
            // The first xxd row reads "00000000: 2f2a 2062 6c6f 636b 2031 202a 2f0a 7374" and then
            // the text. After the offset and two characters, the bytes take 8 groups of 4 digits
            // with 7 blanks between them, 39 characters in all. The expected row is therefore "0
            // 2f2a20626c6f636b2031202a2f0a7374".
            const QString bytes = row.mid(offset.size() + 2, 39).remove(QLatin1Char(' '));
            expected << QString::number(offset.toLongLong(nullptr, 16)) + QLatin1Char(' ') + bytes.toLower();
        }
        QStringList shown;
        const QStringList drawn = hexRows.section(QLatin1Char(' '), 2).split(QStringLiteral(" | "));
        for (const QString& row : drawn) {
            const QStringList words = row.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A full row has the offset and 16 bytes, so at least 17 words; shorter ones are left
            // out. Collecting stops after the four rows that 64 bytes make, as the view draws more
            // than that.
            if (words.size() < 17 || shown.size() == expected.size())
                continue;
            QString bytes;
            for (int i = 1; i <= 16; ++i)
                bytes += words[i].toLower();
            // The offset is turned into a number, because the view and xxd may write a different
            // number of leading zeros.
            shown << QString::number(words[0].toLongLong(nullptr, 16)) + QLatin1Char(' ') + bytes;
        }
        EXPECT_EQ(shown, expected) << hexRows.toStdString() << "\nxxd:\n" << xxd.toStdString();
    }

    // Escape closes it and the panel has the focus again.
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — a-code.c"), {"Escape"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());
    EXPECT_TRUE(focusSettlesOn(QStringLiteral("right-panel active")))
        << lastLine(QStringLiteral("^FOCUS ")).toStdString();

    // F3 on the 6 GiB file: its first lines at once, the last one within a second of
    // Ctrl+End, and Ctrl+F finds the last line with the searching percentage shown.
    EXPECT_EQ(command(QStringLiteral("cursor right c-large.log")),
              QStringLiteral("DONE cursor right c-large.log"));
    ASSERT_TRUE(mainKeys({"F3"}));
    const QString largeKey = readUntil(QStringLiteral("^KEY \\d+ F3$"));
    const QString largeOpened =
        readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — c-large\\.log$"));
    ASSERT_FALSE(largeOpened.isEmpty());
    const QString firstRows =
        readUntil(QStringLiteral("^TEXTROWS \\d+ \\d*\\|first part line 1 \\| \\d*\\|first part line 2 "));
    ASSERT_FALSE(firstRows.isEmpty()) << lastLine(QStringLiteral("^TEXTROWS")).toStdString();
    std::printf("F3 to the first lines of the 6 GiB file: %lld ms (window after %lld ms)\n",
                static_cast<long long>(timeOf(firstRows) - timeOf(largeKey)),
                static_cast<long long>(timeOf(largeOpened, 2) - timeOf(largeKey)));
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ LargeTextPanel,FileInfoPanel$")).isEmpty());
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — c-large.log"), {"ctrl+End"}));
    const QString endKey = readUntil(QStringLiteral("^KEY \\d+ Ctrl\\+End$"));
    // The pattern wants a blank or the end after 2000, so a longer number would not pass for the
    // last line.
    const QString lastRows = readUntil(QStringLiteral("^TEXTROWS \\d+ .*last part line 2000( |$)"));
    ASSERT_FALSE(lastRows.isEmpty()) << lastLine(QStringLiteral("^TEXTROWS")).toStdString();
    std::printf("Ctrl+End to the last line: %lld ms\n",
                static_cast<long long>(timeOf(lastRows) - timeOf(endKey)));

    markNow();
    // Going back to the first lines makes the later check count: once the last line is drawn
    // again, the search must have brought it there.
    ASSERT_TRUE(keys(QStringLiteral("Preview — c-large.log"), {"ctrl+Home", "ctrl+f"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ LargeTextPanel,SearchBar,FileInfoPanel$")).isEmpty());
    ASSERT_EQ(run(tool("xdotool"), {"type", "--delay", "40", "last part line 2000"}), 0);
    // The percentage exists only while the search runs, so it is read before the hit. The two
    // later waits are much longer because the whole 6 GiB may have to be read.
    const QString searching =
        readUntil(QStringLiteral("^LABEL PreviewWindow CountLabel \\d+ .*\\d+ ?%"), 60000);
    EXPECT_FALSE(searching.isEmpty()) << lastLine(QStringLiteral("CountLabel")).toStdString();
    std::printf("%s\n", searching.toUtf8().constData());
    EXPECT_FALSE(readUntil(QStringLiteral("^TEXTROWS \\d+ .*last part line 2000( |$)"), 180000).isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^LABEL PreviewWindow CountLabel \\d+ 1 / 1$"), 180000).isEmpty())
        << lastLine(QStringLiteral("CountLabel")).toStdString();
    markNow();
    // The first Escape closes only the find bar, the second one the window.
    ASSERT_TRUE(keys(QStringLiteral("Preview — c-large.log"), {"Escape", "Escape"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());
}

TEST_F(PreviewUnderXvfbTest, PicturesVideosZoomAndMarkdown) {
    QDir().mkpath(files(QStringLiteral("left")));
    QDir().mkpath(files(QStringLiteral("right")));
    const QString convert = tool("convert");
    ASSERT_EQ(
        run(convert, {"-size", "640x480", "gradient:orange-purple", files(QStringLiteral("left/a.png"))}), 0);
    ASSERT_EQ(
        run(convert, {"-size", "480x320", "gradient:skyblue-navy", files(QStringLiteral("left/b.jpg"))}), 0);
    ASSERT_EQ(run(convert, {"-size", "320x320", "xc:darkgreen", files(QStringLiteral("left/d.png"))}), 0);
    // Three seconds at 320x240 are what the information line is compared with further down, as
    // "0:03" and "320×240".
    ASSERT_EQ(run(tool("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=3:s=320x240", "-pix_fmt",
                                   "yuv420p", files(QStringLiteral("left/c.mp4"))}),
              0);
    ASSERT_EQ(run(convert, {"-size", "4000x3000", "xc:steelblue", files(QStringLiteral("right/big.png"))}),
              0);
    ASSERT_NO_FATAL_FAILURE(
        makeText(QStringLiteral("right/notes.md"),
                 "# Notes\n\nSome **bold** and *emphasis* and a `code` span.\n\n- one\n- two\n"));
    ASSERT_NO_FATAL_FAILURE(startWindow());

    // Right steps a -> b -> d; the video is not a picture, and without wrapping Right on
    // the last picture stays there.
    EXPECT_EQ(command(QStringLiteral("cursor left a.png")), QStringLiteral("DONE cursor left a.png"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — a\\.png$")).isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^PIXMAP PreviewWindow ImageView \\d+ \\d+x\\d+$")).isEmpty());
    QString current = QStringLiteral("a.png");
    for (const QString& name : {QStringLiteral("b.jpg"), QStringLiteral("d.png")}) {
        markNow();
        // The window is found by its title, which changes with each step; current therefore has to
        // follow the name just shown, or the next key would find no window.
        ASSERT_TRUE(keys(QStringLiteral("Preview — ") + current, {"Right"}));
        EXPECT_FALSE(readUntil(QStringLiteral("^TITLE PreviewWindow \\d+ Preview — %1$")
                                   .arg(QRegularExpression::escape(name)))
                         .isEmpty())
            << name.toStdString();
        current = name;
    }
    EXPECT_FALSE(readUntil(QStringLiteral(
                               "^LABEL PreviewWindow InfoLabel \\d+ Format: \\S+    Resolution: 320 × 320 "))
                     .isEmpty())
        << lastLine(QStringLiteral("InfoLabel")).toStdString();
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — d.png"), {"Right"}));
    // To show that nothing happens, the test first makes sure that the key has arrived and then
    // gives the window 1.5 s to change. Without the first check a lost key would look like a pass.
    EXPECT_FALSE(readUntil(QStringLiteral("^KEY \\d+ Right$")).isEmpty());
    QTest::qWait(1500);
    EXPECT_TRUE(lastLine(QStringLiteral("^TITLE PreviewWindow")).endsWith(QStringLiteral("Preview — d.png")));
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — d.png"), {"Escape"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());

    // With every medium browsed, the video is visited and shows its length and poster.
    command(QStringLiteral("media on"));
    // The DONE of the command may come before the setting is in force, so the next preview waits
    // for this line.
    ASSERT_FALSE(readUntil(QStringLiteral("^MEDIA on$")).isEmpty());
    EXPECT_EQ(command(QStringLiteral("cursor left b.jpg")), QStringLiteral("DONE cursor left b.jpg"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — b\\.jpg$")).isEmpty());
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — b.jpg"), {"Right"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^TITLE PreviewWindow \\d+ Preview — c\\.mp4$")).isEmpty());
    EXPECT_FALSE(
        readUntil(
            QStringLiteral("^LABEL PreviewWindow InfoLabel \\d+ Video    320×240    Length: 0:03    Size: "))
            .isEmpty())
        << lastLine(QStringLiteral("InfoLabel")).toStdString();
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ VideoView,FileInfoPanel$")).isEmpty());
    // The poster is asked at 1024 units across and keeps the video's 4:3.
    EXPECT_FALSE(readUntil(QStringLiteral("^PIXMAP PreviewWindow VideoPosterView \\d+ 1024x768$")).isEmpty())
        << lastLine(QStringLiteral("VideoPosterView")).toStdString();
    // Read with lastLine, since a label that was hidden from the start is reported once and not
    // again after the mark.
    EXPECT_TRUE(lastLine(QStringLiteral("^LABEL PreviewWindow VideoNoFrameLabel "))
                    .endsWith(QLatin1String(" <hidden>")));
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — c.mp4"), {"Right"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^TITLE PreviewWindow \\d+ Preview — d\\.png$")).isEmpty());
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — d.png"), {"Escape"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());

    // A 4000 x 3000 picture in an 800 x 600 area fits at 20 %; Ctrl+= gives 25 %, Ctrl+9 fits again.
    EXPECT_EQ(command(QStringLiteral("cursor right big.png")), QStringLiteral("DONE cursor right big.png"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — big\\.png$"), 30000).isEmpty());
    EXPECT_EQ(command(QStringLiteral("viewport 800 600")), QStringLiteral("DONE viewport 800 600"));
    EXPECT_EQ(lastLine(QStringLiteral("^VIEWPORTSET")), QStringLiteral("VIEWPORTSET 800x600"));
    // Searched from the first line of all: if the picture already had this size before the last
    // command, the reporter would not print it a second time.
    EXPECT_FALSE(
        readUntil(QRegularExpression(QStringLiteral("^PIXMAP PreviewWindow ImageView \\d+ 800x600$")), waitMs,
                  0)
            .isEmpty());
    EXPECT_TRUE(lastLine(QStringLiteral("ZoomLabel")).endsWith(QLatin1String(" Zoom: 20%")))
        << lastLine(QStringLiteral("ZoomLabel")).toStdString();
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — big.png"), {"ctrl+equal"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^LABEL PreviewWindow ZoomLabel \\d+ Zoom: 25%$")).isEmpty())
        << lastLine(QStringLiteral("ZoomLabel")).toStdString();
    // A quarter of 4000 x 3000, so the picture is now larger than the 800 x 600 area.
    EXPECT_FALSE(readUntil(QStringLiteral("^PIXMAP PreviewWindow ImageView \\d+ 1000x750$")).isEmpty());
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — big.png"), {"ctrl+9"}));
    EXPECT_FALSE(readUntil(QStringLiteral("^LABEL PreviewWindow ZoomLabel \\d+ Zoom: 20%$")).isEmpty())
        << lastLine(QStringLiteral("ZoomLabel")).toStdString();
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — big.png"), {"Escape"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());

    // A markdown file opens formatted; View > Text, Hex and Formatted switch, and Ctrl+F
    // opens the find bar in each.
    EXPECT_EQ(command(QStringLiteral("cursor right notes.md")), QStringLiteral("DONE cursor right notes.md"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — notes\\.md$")).isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^PRESENTATION \\d+ formatted$")).isEmpty());
    EXPECT_FALSE(
        readUntil(QStringLiteral("^CHECKED \\d+ dialog.document.view_formatted,dialog.document.file_info$"))
            .isEmpty());
    // One row per menu choice with what the reports must then say. The hex view expects "plain"
    // because formatted is reported only while text is shown. The word wrap item may be checked or
    // not, which the pattern below allows.
    const struct {
        const char* item;
        const char* layers;
        const char* checked;
        const char* presentation;
    } steps[] = {
        {"dialog.document.view_text", "TextView", "dialog.document.view_text", "plain"},
        {"dialog.document.view_hex", "HexPanel", "dialog.document.view_hex", "plain"},
        {"dialog.document.view_formatted", "TextView", "dialog.document.view_formatted", "formatted"},
    };
    for (const auto& step : steps) {
        markNow();
        ASSERT_TRUE(chooseView(QString::fromLatin1(step.item))) << step.item;
        EXPECT_FALSE(readUntil(QStringLiteral(
                                   "^CHECKED \\d+ %1(,dialog.document.word_wrap)?,dialog.document.file_info$")
                                   .arg(QLatin1String(step.checked)))
                         .isEmpty())
            << step.item << ": " << lastLine(QStringLiteral("^CHECKED")).toStdString();
        // Going from formatted to plain text keeps the same TextView layer, so no new LAYERS line
        // is printed and waiting for one would fail. The last line printed is the valid state in
        // either case, and the same holds for the presentation from text to hex.
        EXPECT_TRUE(lastLine(QStringLiteral("^LAYERS"))
                        .endsWith(QStringLiteral(" %1,FileInfoPanel").arg(QLatin1String(step.layers))))
            << step.item << ": " << lastLine(QStringLiteral("^LAYERS")).toStdString();
        EXPECT_TRUE(lastLine(QStringLiteral("^PRESENTATION")).endsWith(QLatin1String(step.presentation)))
            << step.item;
        // The mark is set again so that the layer lines of the step before cannot answer for the
        // find bar.
        markNow();
        ASSERT_TRUE(keys(QStringLiteral("Preview — notes.md"), {"ctrl+f"}));
        EXPECT_FALSE(
            readUntil(
                QStringLiteral("^LAYERS \\d+ %1,SearchBar,FileInfoPanel$").arg(QLatin1String(step.layers)))
                .isEmpty())
            << step.item << ": " << lastLine(QStringLiteral("^LAYERS")).toStdString();
        // Escape in the find bar closes only the bar.
        markNow();
        ASSERT_TRUE(keys(QStringLiteral("Preview — notes.md"), {"Escape"}));
        EXPECT_FALSE(
            readUntil(QStringLiteral("^LAYERS \\d+ %1,FileInfoPanel$").arg(QLatin1String(step.layers)))
                .isEmpty());
    }
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — notes.md"), {"Escape"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());
}

TEST_F(PreviewUnderXvfbTest, RemoteFilesComeThroughTheDownloadWindow) {
    if (const auto missing = test::SshdServer::missingReason())
        GTEST_SKIP() << missing->toStdString();
    test::SshdServer sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    {
        // 10 MiB of text, and 4 GiB of nothing that takes long enough to be cancelled.
        QFile text(sshd.home() + QStringLiteral("/big.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        QByteArray lines;
        // Lines are added until the size reaches 10485760 bytes, so the text ends with a whole
        // line and may be slightly longer than 10 MiB.
        for (int i = 1; lines.size() < 10 * 1024 * 1024; ++i)
            lines += "remote line " + QByteArray::number(i) + " of the large text\n";
        text.write(lines);
        QFile zeros(sshd.home() + QStringLiteral("/zeros.bin"));
        ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
        ASSERT_TRUE(zeros.resize(4LL * 1024 * 1024 * 1024));
    }
    QDir().mkpath(files(QStringLiteral("left")));
    QDir().mkpath(files(QStringLiteral("right")));
    QProcessEnvironment extra;
    // These four variables are the ones that the child's remote command reads to reach this
    // server.
    extra.insert(QStringLiteral("QB_SFTP_PORT"), QString::number(sshd.port()));
    extra.insert(QStringLiteral("QB_SFTP_KEY"), sshd.keyPath(QStringLiteral("id_ed25519")));
    extra.insert(QStringLiteral("QB_SFTP_KNOWN_HOSTS"), sshd.knownHostsPath());
    extra.insert(QStringLiteral("QB_SFTP_HOME"), sshd.home());
    // The extra settings line switches on the conversation log, which the checks of the download
    // window below expect to see.
    ASSERT_NO_FATAL_FAILURE(startWindow(QStringLiteral("show_ftp_conversation_log = true"), extra));
    command(QStringLiteral("remote"));
    ASSERT_EQ(readUntil(QStringLiteral("^REMOTE ")), QStringLiteral("REMOTE listed"));
    QTest::qWait(500);
    // The child's TMPDIR points to this tmp folder, so its private copies can be watched from here
    // without touching those of other programs.
    const QString documents = work_.filePath(QStringLiteral("tmp/QuillBarrow/documents"));
    // A QDir keeps the list it read first; each look reads the folder again.
    const auto documentsLeft = [&] {
        return QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const auto documentsEmpty = [&] { return documentsLeft().isEmpty(); };

    // F3 on 10 MiB of text: the download window with its progress and the conversation,
    // then the large-text view; nothing is left in the private documents folder afterwards.
    EXPECT_EQ(command(QStringLiteral("cursor left big.txt")), QStringLiteral("DONE cursor left big.txt"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN DownloadProgressWindow \\d+ Downloading file$")).isEmpty());
    EXPECT_FALSE(
        readUntil(QStringLiteral("^LABEL DownloadProgressWindow FileLabel \\d+ File: big\\.txt$")).isEmpty());
    EXPECT_FALSE(
        readUntil(
            QStringLiteral("^LABEL DownloadProgressWindow ConversationLabel \\d+ FTP/SFTP full details:$"))
            .isEmpty());
    // The backreference demands the same amount on both sides of "of", so the label must have
    // shown the full size as received, not only a rounded 100 %.
    EXPECT_FALSE(
        readUntil(QStringLiteral("^LABEL DownloadProgressWindow BytesLabel \\d+ (.+) of \\1 \\(100%\\)$"))
            .isEmpty())
        << lastLine(QStringLiteral("BytesLabel")).toStdString();
    EXPECT_FALSE(readUntil(QStringLiteral("^PROGRESS DownloadProgressWindow \\d+ 100$")).isEmpty());
    // The conversation with the server during the download.
    const QString conversation = readUntil(QStringLiteral("^CONVERSATION DownloadProgressWindow [1-9]"));
    EXPECT_FALSE(conversation.isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^CLOSE DownloadProgressWindow")).isEmpty());
    std::printf("%s\n%s\n%s\n",
                qPrintable(lastLine(QStringLiteral("^LABEL DownloadProgressWindow BytesLabel"))),
                qPrintable(lastLine(QStringLiteral("^LABEL DownloadProgressWindow StatsLabel"))),
                qPrintable(lastLine(QStringLiteral("^CONVERSATION DownloadProgressWindow"))));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN PreviewWindow \\d+ Preview — big\\.txt$")).isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^LAYERS \\d+ LargeTextPanel,FileInfoPanel$")).isEmpty());
    EXPECT_FALSE(
        readUntil(QStringLiteral("^TEXTROWS \\d+ \\d*\\|remote line 1 of the large text ")).isEmpty())
        << lastLine(QStringLiteral("^TEXTROWS")).toStdString();
    EXPECT_FALSE(documentsEmpty()) << "the copy lives while the preview shows it";
    markNow();
    ASSERT_TRUE(keys(QStringLiteral("Preview — big.txt"), {"Escape"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^CLOSE PreviewWindow")).isEmpty());
    // The copy is removed some time after the window has gone, so the folder is looked at
    // repeatedly. What is left in it is printed on failure.
    EXPECT_TRUE(waitFor(documentsEmpty)) << documentsLeft().join(' ').toStdString();
    EXPECT_TRUE(focusSettlesOn(QStringLiteral("left-panel active")))
        << lastLine(QStringLiteral("^FOCUS ")).toStdString();

    // Cancel during a download: no message, no preview, no folder.
    EXPECT_EQ(command(QStringLiteral("cursor left zeros.bin")), QStringLiteral("DONE cursor left zeros.bin"));
    ASSERT_TRUE(mainKeys({"F3"}));
    ASSERT_FALSE(readUntil(QStringLiteral("^OPEN DownloadProgressWindow \\d+ Downloading file$")).isEmpty());
    // Cancelling waits for the first progress above zero, so that it meets a transfer that is
    // really running.
    EXPECT_FALSE(readUntil(QStringLiteral("^PROGRESS DownloadProgressWindow \\d+ [1-9]")).isEmpty());
    // Remembers how much the child had said before the cancel. From here on no window may open,
    // neither a message nor a preview.
    const int started = static_cast<int>(output_.size());
    ASSERT_TRUE(keys(QStringLiteral("Downloading file"), {"Escape"}));
    EXPECT_FALSE(
        readUntil(QStringLiteral("^LABEL DownloadProgressWindow BytesLabel \\d+ Cancelling transfer...$"))
            .isEmpty());
    EXPECT_FALSE(readUntil(QStringLiteral("^CLOSE DownloadProgressWindow")).isEmpty());
    // Gives a wrong window time to appear before the lines since the cancel are searched for an
    // OPEN.
    QTest::qWait(1500);
    pump();
    for (int i = started; i < output_.size(); ++i)
        EXPECT_FALSE(output_[i].startsWith(QLatin1String("OPEN "))) << output_[i].toStdString();
    EXPECT_TRUE(waitFor(documentsEmpty)) << documentsLeft().join(' ').toStdString();
}
