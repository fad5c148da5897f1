// The updater against a real feed: packages and feeds made by scripts/make-release,
// signed with a key pair the test makes, served by python3 -m http.server on
// 127.0.0.1, and the updates flow of a real window view model with scripted dialogs.
#include "app/services/ReleaseFeedUpdates.h"
#include "app/AppInfo.h"
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/UpdatesController.h"
#include "app/services/OperationHost.h"
#include "app/updates/UpdateFeedFixture.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/updates/ReleaseFeed.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/PeerProcesses.h"
#include "support/QtWait.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

QString readLink(const QString& path) {
    char target[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // readlink adds no terminator, so the string is built from the returned length.
    return length > 0 ? QString::fromUtf8(target, int(length)) : QString();
}

// Gives names only, sorted, with hidden ones included. A directory that does not exist lists as
// empty, so a check for emptiness also passes when it was never created.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Every path below the directory except those below skip.
QStringList treeOf(const QString& directory, const QString& skip) {
    QStringList paths;
    // System is added so that broken links and special files are listed as well. Links are not
    // followed, so the version behind current is not walked a second time.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash keeps a neighbour whose name merely begins like the skipped directory. An
        // empty skip is tested first, because a lone slash would match every absolute path.
        if (skip.isEmpty() || (!path.startsWith(skip + QLatin1Char('/')) && path != skip))
            paths.append(path);
    }
    // The iterator promises no order, and the lists are later compared element by element.
    paths.sort();
    return paths;
}

// Gives each test a feed of its own, with an installed version 0.1.0 to update, and a window whose
// dialogs are scripted. A test publishes a release, starts the server and then drives either the
// updater directly or the whole flow through the window's UpdatesController.
class ReleaseFeedUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on a
        // prepared feed.
        ASSERT_TRUE(feed_.ready()) << feed_.error().toStdString();
        ASSERT_TRUE(panels_.isValid());
    }

    // A window whose transfer seam is the given dialogs (the fixture's when none).
    std::unique_ptr<MainWindowViewModel> window(test::ScriptedDialogs* dialogs = nullptr) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        // Both panels show an empty directory apart from the feed, so the window does not list the
        // files being updated.
        settings.panels.leftPath = panels_.path();
        settings.panels.rightPath = panels_.path();
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), panels_.path());
        // The restore is completed before the dialogs are attached and before a test starts a
        // check.
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        // The dialogs are passed as plain pointers, so a caller that brings its own must keep them
        // alive as long as the window.
        test::ScriptedDialogs* seam = dialogs ? dialogs : &dialogs_;
        vm->parts().controllers->attachTransfers(seam, seam);
        return vm;
    }

    // Without an argument the updater reads the served feed. Each call makes a new updater, so
    // nothing found by an earlier one is carried over.
    std::shared_ptr<ReleaseFeedUpdates> updater(std::optional<QString> base = std::nullopt) {
        return std::make_shared<ReleaseFeedUpdates>(base ? base : std::optional(feed_.feedBase()),
                                                    feed_.settings());
    }

    QString text(const char* key, const LocArgs& args = {}) { return Loc::tr(QString::fromLatin1(key), args); }

    test::LanguageScope language_{"en"};
    test::UpdateFeedFixture feed_;
    QTemporaryDir panels_;
    // Status messages expire on this clock, which stands still until a test advances it.
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
};

TEST_F(ReleaseFeedUpdatesTest, FindsDownloadsAndInstallsTheNewerReleaseThenAsksForOneRestart) {
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0")).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    auto updates = updater();
    EXPECT_TRUE(updates->isInstalled());

    // The steps run in the order the updater needs: the check yields the release, the download
    // fetches it, and applying installs what was downloaded.
    const std::optional<AppUpdateInfo> found = test::runTask(updates->checkAsync(CancellationToken::none()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, QStringLiteral("0.2.0"));

    QList<int> percentages;
    // The percentages are collected through a reference, which is fine because runTask returns
    // only when the download has ended.
    test::runTask(updates->downloadAsync(*found, [&](int p) { percentages.append(p); }, CancellationToken::none()));
    ASSERT_FALSE(percentages.isEmpty());
    EXPECT_EQ(percentages.first(), 0);
    EXPECT_EQ(percentages.last(), 100);
    // Equal neighbours are allowed here; the test with the large package asks for strictly rising
    // values.
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));

    EXPECT_TRUE(test::runTask(updates->applyAndRestartAsync(*found)));
    // The link is relative to the install root, so its text holds no absolute path.
    EXPECT_EQ(readLink(feed_.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.2.0"));
    EXPECT_TRUE(QFileInfo(feed_.rootPath() + QStringLiteral("/versions/0.2.0/bin/quillbarrow")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(feed_.rootPath() + QStringLiteral("/versions/0.2.0/share/applications/quillbarrow.desktop")));
    // The running version stays whole until the next start's clean-up.
    EXPECT_TRUE(QFileInfo(feed_.runningProgram()).isExecutable());
    // Applying adds the new version beside the old one and does not replace it in place.
    EXPECT_EQ(entriesOf(feed_.rootPath() + QStringLiteral("/versions")),
              (QStringList{QStringLiteral("0.1.0"), QStringLiteral("0.2.0")}));
    // The package is removed once it is unpacked, or every update would leave an archive behind.
    EXPECT_TRUE(entriesOf(feed_.rootPath() + QStringLiteral("/downloads")).isEmpty());
    EXPECT_EQ(feed_.restarts(), 1);
    // The restart goes through current, so it starts whichever version the link now names.
    EXPECT_EQ(feed_.restartPrograms(), QStringList{feed_.rootPath() + QStringLiteral("/current/bin/quillbarrow")});
}

// A package of many megabytes comes in many pieces, written and hashed apart from the
// reply: it must arrive whole and in order, and a fault late in it must still be found.
TEST_F(ReleaseFeedUpdatesTest, AManyPiecePackageArrivesWholeAndALateFaultIsRefused) {
    const QString big = feed_.workPath() + QStringLiteral("/big-program");
    // 12 MiB of random bytes hardly compress, which keeps the package above the 8 MiB checked
    // below and so spread over many pieces.
    QByteArray program(12 << 20, Qt::Uninitialized);
    // A fixed seed gives the same program on every run, so a failure can be repeated.
    std::mt19937 random(59);
    for (char& byte : program)
        byte = char(random());
    ASSERT_TRUE(test::peer::writeFile(big, program));
    QFile::setPermissions(big, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString package = feed_.publish(QStringLiteral("0.2.0"), big);
    ASSERT_FALSE(package.isEmpty()) << feed_.error().toStdString();
    // The published bytes are kept because every row starts from them and overwrites the package
    // on disk.
    const QByteArray published = test::peer::readFile(package);
    ASSERT_GT(published.size(), 8 << 20);
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();

    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> serve;
        bool whole;
    };
    // The changed rows must fail for different reasons: the flipped byte keeps the listed size, so
    // only the hash can reveal it, while the added byte makes the package longer than the feed
    // says.
    const Case cases[] = {
        {"the package as published", [](QByteArray bytes) { return bytes; }, true},
        {"one byte flipped near the end",
         [](QByteArray bytes) {
             // Changes the lowest bit of the byte 100 places before the end, when nearly
             // everything has already been written and hashed.
             bytes[bytes.size() - 100] = char(bytes[bytes.size() - 100] ^ 0x01);
             return bytes;
         },
         false},
        {"one byte more than listed", [](QByteArray bytes) { return bytes + "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the package is replaced. The feed keeps its valid signature, so the check succeeds
        // and the fault has to be found by the download.
        ASSERT_TRUE(test::peer::writeFile(package, c.serve(published)));
        auto updates = updater();
        const std::optional<AppUpdateInfo> found = test::runTask(updates->checkAsync(CancellationToken::none()));
        ASSERT_TRUE(found.has_value());
        QList<int> percentages;
        auto downloading = updates->downloadAsync(*found, [&](int p) { percentages.append(p); },
                                                  CancellationToken::none());
        if (!c.whole) {
            // The task is moved into runTask, which passes the exception on to this expectation.
            EXPECT_THROW(test::runTask(std::move(downloading)), UpdateException);
            // A refused package must not stay behind, where a later attempt could pick it up.
            EXPECT_TRUE(entriesOf(feed_.rootPath() + QStringLiteral("/downloads")).isEmpty());
            continue;
        }
        test::runTask(std::move(downloading));
        EXPECT_EQ(percentages.first(), 0);
        EXPECT_EQ(percentages.last(), 100);
        EXPECT_TRUE(std::adjacent_find(percentages.begin(), percentages.end(),
                                       [](int a, int b) { return b <= a; }) == percentages.end())
            << "each percentage once, rising";
        // More than ten different values show that progress was reported along the way and not
        // just at the start and the end.
        EXPECT_GT(percentages.size(), 10);
        EXPECT_TRUE(test::runTask(updates->applyAndRestartAsync(*found)));
        // Comparing the installed program with the source bytes would also reveal pieces written
        // in the wrong order.
        EXPECT_EQ(test::peer::readFile(feed_.rootPath() + QStringLiteral("/versions/0.2.0/bin/quillbarrow")), program);
    }
}

TEST_F(ReleaseFeedUpdatesTest, YesShowsTheWorkingWindowWithTheDownloadingTextAndRestartsWithoutAMessage) {
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0")).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    auto vm = window();
    UpdatesController* controller = vm->parts().controllers->attachUpdates(updater());
    QStringList shownMessages;
    QStringList runningWhileDownloading;
    dialogs_.answers = {0};
    // The callback gets the model of the working window while the download is under way. Texts and
    // running operations are copied here because both will have changed by the time the check
    // returns.
    dialogs_.onPreparation = [&](TransferPreparationViewModel& model) {
        shownMessages << model.title() << model.message() << model.details();
        runningWhileDownloading = vm->operations()->runningKinds(vm.get());
    };
    // The second argument is the silent flag; false stands for a check that reports its result to
    // the user.
    test::runTask(controller->checkAsync(CancellationToken::none(), false));
    // The download is one of the window's long operations: closing the window asks
    // first, and quitting cancels it and waits for it.
    EXPECT_EQ(runningWhileDownloading, QStringList{QStringLiteral("update_download")});
    // The operation must be taken off the list when the download ends, or the window would go on
    // asking before it closes.
    EXPECT_FALSE(vm->operations()->hasRunning(vm.get()));

    // The only message is the question: a successful update ends in the restart and not in a
    // further dialog.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text,
              text("dialog.updates.available",
                   {{QStringLiteral("version"), QStringLiteral("0.2.0")}, {QStringLiteral("current"), AppInfo::version()}}));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Question);
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    // The percentage in the text is 0 because the texts were copied before any progress arrived.
    EXPECT_EQ(shownMessages, (QStringList{text("dialog.updates.title"),
                                          text("status.updates_downloading", {{QStringLiteral("percent"), QStringLiteral("0")}}),
                                          text("dialog.updates.installing_app")}));
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    EXPECT_EQ(feed_.restarts(), 1);
    EXPECT_EQ(readLink(feed_.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.2.0"));
    // The controller has to be free again, since a check is ignored while it is busy.
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(ReleaseFeedUpdatesTest, NoLeavesTheSkippedStatusForThreeSecondsAndInstallsNothing) {
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0")).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    auto vm = window();
    UpdatesController* controller = vm->parts().controllers->attachUpdates(updater());
    // Position 1 is the button that declines.
    dialogs_.answers = {1};
    test::runTask(controller->checkAsync(CancellationToken::none(), false));
    EXPECT_EQ(vm->statusText(), text("status.updates_skipped"));
    // 2900 ms are still inside the three seconds and the next 100 ms complete them, so the two
    // steps pin the limit from both sides.
    scheduler_->advance(2900ms);
    EXPECT_EQ(vm->statusText(), text("status.updates_skipped"));
    scheduler_->advance(100ms);
    EXPECT_TRUE(vm->statusText().isEmpty());
    // Declining comes before the download, so no working window may have been opened.
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    EXPECT_EQ(readLink(feed_.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.1.0"));
    EXPECT_EQ(feed_.restarts(), 0);
}

TEST_F(ReleaseFeedUpdatesTest, CancelInTheWorkingWindowShowsCancelledAndNoMessage) {
    // A package large enough that the download is still running when cancel comes.
    const QString big = feed_.workPath() + QStringLiteral("/big-program");
    {
        // The inner block closes the file, and so flushes it, before its permissions are set and
        // it is packed.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        // The unsigned factor makes the product wrap at 2^32 instead of overflowing a signed int.
        // For i = 1 the shift gives 324027, whose low byte is 187.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        // 24 blocks of 1 MiB make a program of 24 MiB.
        for (int i = 0; i < 24; ++i)
            file.write(block);
    }
    QFile::setPermissions(big, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0"), big).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    auto vm = window();
    UpdatesController* controller = vm->parts().controllers->attachUpdates(updater());
    dialogs_.answers = {0};
    // The model is also the context of the connection, so the connection ends with the model and
    // the captured reference cannot dangle.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) {
        // The user presses Cancel as soon as the first percentage shows.
        QObject::connect(&model, &TransferPreparationViewModel::progressValueChanged, &model,
                         [&model] { model.requestCancel(); });
    };
    test::runTask(controller->checkAsync(CancellationToken::none(), false));
    // Cancelling is reported in the status line, and the single message checked next shows that it
    // is not treated as an error.
    EXPECT_EQ(vm->statusText(), text("status.updates_cancelled"));
    ASSERT_EQ(dialogs_.messages.size(), 1) << "only the question";
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    // The cancelled status expires like the skipped one, after three seconds on the manual clock.
    scheduler_->advance(3000ms);
    EXPECT_TRUE(vm->statusText().isEmpty());
    EXPECT_EQ(readLink(feed_.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.1.0"));
    // Neither a new version nor a half-unpacked folder may remain, and the following line asks the
    // same of the downloaded file.
    EXPECT_EQ(entriesOf(feed_.rootPath() + QStringLiteral("/versions")), QStringList{QStringLiteral("0.1.0")});
    EXPECT_TRUE(entriesOf(feed_.rootPath() + QStringLiteral("/downloads")).isEmpty());
    EXPECT_EQ(feed_.restarts(), 0);
}

TEST_F(ReleaseFeedUpdatesTest, ASecondCheckWhileOneRunsDoesNothing) {
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0")).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    auto vm = window();
    UpdatesController* controller = vm->parts().controllers->attachUpdates(updater());
    dialogs_.answers = {1};
    bool firstDone = false;
    // The controller and the flag are parameters and not captures: the lambda object is gone at
    // the end of this statement, while the coroutine is still suspended, and only parameters are
    // copied into its frame.
    auto first = [](UpdatesController* c, bool* done) -> qb::Task<void> {
        auto checking = c->checkAsync(CancellationToken::none(), false);
        co_await std::move(checking);
        *done = true;
    }(controller, &firstDone);
    // The task runs up to its first suspension as soon as it is called, so the controller is
    // already busy here.
    EXPECT_TRUE(controller->isBusy());
    // The menu command again while the first check waits for the feed.
    test::runTask(controller->checkAsync(CancellationToken::none(), false));
    // The second call has returned while the first is still waiting, so it neither joined the
    // first check nor finished it.
    EXPECT_FALSE(firstDone);
    // Keeps the event loop turning until the first check is done, for at most 20 seconds.
    QB_WAIT_TRUE(firstDone, 20000);
    EXPECT_EQ(dialogs_.messages.size(), 1);
    const QStringList requests = feed_.requestLog();
    // The space after the name ends the path in the request line, so a request for a longer name
    // that starts the same way is not counted.
    EXPECT_EQ(requests.filter(QStringLiteral("/releases.json ")).size(), 1) << requests.join('\n').toStdString();
}

TEST_F(ReleaseFeedUpdatesTest, ACopyNotInstalledByTheUpdaterSaysSoAndNeverContactsTheFeed) {
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0")).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();
    struct Case {
        const char* name;
        std::function<void(ReleaseFeedSettings&)> change;
    };
    // Each row takes away one thing an updatable copy needs: a program inside the install root, a
    // channel, or a public key. Any one of them missing is enough.
    const Case cases[] = {
        {"a program outside the install root", [&](ReleaseFeedSettings& s) {
             s.runningExecutable = feed_.workPath() + QStringLiteral("/program");
         }},
        {"no channel", [](ReleaseFeedSettings& s) { s.channel.reset(); }},
        {"no public key", [](ReleaseFeedSettings& s) { s.publicKeyPem.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row changes a fresh copy, so the faults do not add up.
        ReleaseFeedSettings settings = feed_.settings();
        c.change(settings);
        auto vm = window();
        auto updates = std::make_shared<ReleaseFeedUpdates>(feed_.feedBase(), settings);
        EXPECT_FALSE(updates->isInstalled());
        // The scripted dialogs are shared by all rows, and the count below covers this row alone.
        dialogs_.messages.clear();
        test::runTask(
            vm->parts().controllers->attachUpdates(updates)->checkAsync(CancellationToken::none(), false));
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages[0].text, text("dialog.updates.not_installed"));
        EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Information);
        // Silent: nothing at all.
        test::runTask(
            vm->parts().controllers->updatesController()->checkAsync(CancellationToken::none(), true));
        // Still the one message from the first check, so the silent check added none.
        EXPECT_EQ(dialogs_.messages.size(), 1);
        EXPECT_TRUE(vm->statusText().isEmpty());
    }
    // The server has been running the whole time, so an empty log shows that no row sent it a
    // request.
    EXPECT_TRUE(feed_.requestLog().isEmpty()) << feed_.requestLog().join('\n').toStdString();
}

// Each case ends with the error message (or "up to date"), current unchanged, no new
// directory under versions/ and nothing written outside the root.
TEST_F(ReleaseFeedUpdatesTest, TamperedFeedsAndPackagesInstallNothing) {
    enum class Outcome { Error, UpToDate };
    struct Case {
        const char* name;
        Outcome outcome;
        // Prepares the feed; returns false when it could not.
        std::function<bool(test::UpdateFeedFixture&)> prepare;
        // By default a row uses its fixture's own feed address; the last row replaces it to test
        // the address itself.
        std::function<QString(test::UpdateFeedFixture&)> base = [](test::UpdateFeedFixture& f) { return f.feedBase(); };
    };
    // Rewrites releases.json without signing it again. A row that wants the change to get past the
    // signature check has to call sign() afterwards.
    auto editFeed = [](test::UpdateFeedFixture& f, const std::function<QByteArray(QByteArray)>& edit) {
        const QString listing = f.channelDirectory() + QStringLiteral("/releases.json");
        return test::peer::writeFile(listing, edit(test::peer::readFile(listing)));
    };
    // Builds the package by hand so that it can contain an entry that climbs out of the target
    // folder. Size and hash are computed from the finished archive and the feed is signed
    // afterwards, which leaves the entry's path as the only fault. Two ordinary entries come
    // first, so unpacking has something to undo.
    const QString script = QStringLiteral(
        "import hashlib, io, json, lzma, os, sys, tarfile\n"
        "feed = sys.argv[1]\n"
        "name = 'quillbarrow-0.2.0-linux-x64.tar.xz'\n"
        "path = os.path.join(feed, name)\n"
        "with lzma.open(path, 'wb', preset=0) as xz, tarfile.open(fileobj=xz, mode='w') as tar:\n"
        "    for entry, data in [('release.toml', b'version = \"0.2.0\"\\nchannel = \"linux-x64\"\\n'),\n"
        "                        ('bin/quillbarrow', b'#!/bin/sh\\n'), ('../../evil', b'evil')]:\n"
        "        info = tarfile.TarInfo(entry); info.size = len(data); info.mode = 0o755\n"
        "        tar.addfile(info, io.BytesIO(data))\n"
        "data = open(path, 'rb').read()\n"
        "json.dump({'channel': 'linux-x64', 'releases': [{'version': '0.2.0', 'file': name, 'size': len(data),\n"
        "           'sha256': hashlib.sha256(data).hexdigest()}]}, open(os.path.join(feed, 'releases.json'), 'w'))\n");
    const Case cases[] = {
        {"a feed signed with another key", Outcome::Error,
         [](test::UpdateFeedFixture& f) { return !f.publish(QStringLiteral("0.2.0")).isEmpty() && f.sign(true); }},
        {"one byte of releases.json changed after signing", Outcome::Error,
         [&](test::UpdateFeedFixture& f) {
             // The closing quote limits the replacement to places where the version ends a string,
             // so the file name, where more text follows, keeps its 0.2.0. The length stays the
             // same and only the signature no longer fits.
             return !f.publish(QStringLiteral("0.2.0")).isEmpty() && editFeed(f, [](QByteArray feed) {
                 return feed.replace("0.2.0\"", "0.2.1\"");
             });
         }},
        {"a package with one flipped byte", Outcome::Error,
         [](test::UpdateFeedFixture& f) {
             const QString package = f.publish(QStringLiteral("0.2.0"));
             QByteArray bytes = test::peer::readFile(package);
             // One bit in the middle is changed, so the size still agrees with the feed and the
             // hash does not.
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
             return !package.isEmpty() && test::peer::writeFile(package, bytes);
         }},
        {"a package longer than its listed size", Outcome::Error,
         [](test::UpdateFeedFixture& f) {
             const QString package = f.publish(QStringLiteral("0.2.0"));
             // Four extra bytes follow a package that is otherwise intact, so the listed size is
             // exceeded.
             return !package.isEmpty() && test::peer::writeFile(package, test::peer::readFile(package) + "more");
         }},
        {"a release equal to the running version", Outcome::UpToDate,
         [](test::UpdateFeedFixture& f) { return !f.publish(QStringLiteral("0.1.0")).isEmpty(); }},
        {"a release older than the running version", Outcome::UpToDate,
         [](test::UpdateFeedFixture& f) { return !f.publish(QStringLiteral("0.0.9")).isEmpty(); }},
        {"a file name ../x.tar.xz", Outcome::Error,
         [&](test::UpdateFeedFixture& f) {
             // The edited feed is signed again, so the signature is valid and the file name itself
             // has to be the reason for the refusal.
             return !f.publish(QStringLiteral("0.2.0")).isEmpty() &&
                    editFeed(f, [](QByteArray feed) {
                        return feed.replace("quillbarrow-0.2.0-linux-x64.tar.xz", "../x.tar.xz");
                    }) &&
                    f.sign();
         }},
        {"a package entry ../../evil", Outcome::Error,
         [&](test::UpdateFeedFixture& f) {
             QString error;
             // The script gets the channel directory as its argument and writes both the package
             // and the feed there, so publish() is not needed.
             return test::peer::run(QStringLiteral("python3"), {QStringLiteral("-c"), script, f.channelDirectory()},
                                    &error) &&
                    f.sign();
         }},
        {"an http base on a non-loopback address", Outcome::Error,
         [](test::UpdateFeedFixture& f) { return !f.publish(QStringLiteral("0.2.0")).isEmpty(); },
         [](test::UpdateFeedFixture&) { return QStringLiteral("http://192.0.2.1:9/"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets its own feed and install root, so what one row tampers with cannot
        // influence the next.
        test::UpdateFeedFixture fixture;
        ASSERT_TRUE(fixture.ready()) << fixture.error().toStdString();
        ASSERT_TRUE(c.prepare(fixture)) << fixture.error().toStdString();
        ASSERT_TRUE(fixture.startServer()) << fixture.error().toStdString();
        // Both pictures are taken after the preparation and the server start, so any later
        // difference comes from the update attempt.
        const QStringList outside = treeOf(fixture.workPath(), fixture.rootPath());
        const QStringList rootBefore = treeOf(fixture.rootPath(), QString());

        test::ScriptedDialogs dialogs;
        // The answer is yes, so a row whose feed passes the check goes on to the download. Rows
        // that fail earlier never use it.
        dialogs.answers = {0};
        // These dialogs hide the fixture's own and are declared before the window, so they are
        // destroyed after it.
        auto vm = window(&dialogs);
        auto updates = std::make_shared<ReleaseFeedUpdates>(c.base(fixture), fixture.settings());
        QElapsedTimer timer;
        timer.start();
        test::runTask(
            vm->parts().controllers->attachUpdates(updates)->checkAsync(CancellationToken::none(), false));

        ASSERT_FALSE(dialogs.messages.isEmpty());
        // A bad feed fails before the question and a bad package after it, so the last message is
        // the one that tells the outcome in either case.
        const test::ShownMessage& last = dialogs.messages.last();
        if (c.outcome == Outcome::UpToDate) {
            EXPECT_EQ(last.text, text("dialog.updates.up_to_date", {{QStringLiteral("version"), AppInfo::version()}}));
        } else {
            const QString prefix = text("dialog.updates.error", {{QStringLiteral("error"), QString()}});
            EXPECT_TRUE(last.text.startsWith(prefix)) << last.text.toStdString();
            // An empty reason would leave just the prefix, which tells the user nothing.
            EXPECT_GT(last.text.size(), prefix.size()) << "the error names the cause";
            EXPECT_EQ(last.icon, MessageIcon::Critical);
        }
        EXPECT_EQ(readLink(fixture.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.1.0"));
        EXPECT_EQ(entriesOf(fixture.rootPath() + QStringLiteral("/versions")), QStringList{QStringLiteral("0.1.0")});
        // Looks for the climbing entry by name first, so a failure points straight at it; the full
        // comparison follows below.
        EXPECT_EQ(treeOf(fixture.workPath(), fixture.rootPath()).filter(QStringLiteral("evil")), QStringList());
        QStringList after = treeOf(fixture.workPath(), fixture.rootPath());
        // The server's log can change with each request, so it is left out of both lists.
        after.removeAll(fixture.workPath() + QStringLiteral("/server.log"));
        QStringList before = outside;
        before.removeAll(fixture.workPath() + QStringLiteral("/server.log"));
        EXPECT_EQ(after, before);
        QStringList rootAfter = treeOf(fixture.rootPath(), QString());
        // Only the downloads folder itself is forgiven, since an attempt may create it. A file
        // left inside has a longer path and would still show up as a difference.
        rootAfter.removeAll(fixture.rootPath() + QStringLiteral("/downloads"));
        EXPECT_EQ(rootAfter, rootBefore);
        EXPECT_EQ(fixture.restarts(), 0);
        if (c.base(fixture).startsWith(QLatin1String("http://192."))) {
            // An attempt to connect would probably wait for an answer, so a quick end shows that
            // the address was refused up front.
            EXPECT_LT(timer.elapsed(), 2000) << "refused before any connection";
            EXPECT_TRUE(dialogs.messages.last().text.contains(QLatin1String("HTTPS")));
        }
    }
}

} // namespace
} // namespace qb

namespace qb {
namespace {

// A message handler is a plain function without captures, so it needs a list it can reach from
// anywhere. The static is created on first use.
QStringList& writerWarnings() {
    static QStringList warnings;
    return warnings;
}

void recordWriterWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    // Qt names the function in its warning about writing to a closed device, and that is what this
    // looks for. Other messages are dropped while the handler is installed.
    if (message.contains(QLatin1String("QIODevice::write")))
        writerWarnings().append(message);
}

// A window of its own: what it starts runs in its scope, which its end cancels.
class ScopedWindow final : public QObject {
public:
    // The scope is a member, so it is destroyed together with the window, and it also tells a test
    // how many tasks are currently suspended in it.
    TaskScope tasks{this};
};

} // namespace

// The window closes while pieces of a download wait for the writing thread: the wait
// ends with the window, but the file is removed only on that thread, after the last
// piece handed to it, never under a writer that still has it open.
TEST_F(ReleaseFeedUpdatesTest, ADownloadWhoseWindowClosesIsRemovedOnlyAfterItsWriter) {
    const QString big = feed_.workPath() + QStringLiteral("/big-program");
    // As the random bytes hardly compress, the download comes in many pieces and some are waiting
    // when the window closes.
    QByteArray program(12 << 20, Qt::Uninitialized);
    std::mt19937 random(61);
    for (char& byte : program)
        byte = char(random());
    ASSERT_TRUE(test::peer::writeFile(big, program));
    QFile::setPermissions(big, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ASSERT_FALSE(feed_.publish(QStringLiteral("0.2.0"), big).isEmpty()) << feed_.error().toStdString();
    ASSERT_TRUE(feed_.startServer()) << feed_.error().toStdString();

    // The writing thread is busy (a slow disk) until the test lets it go.
    QThreadPool writer;
    // With a single thread the pieces run one after another, and all of them queue behind the
    // blocking job started below.
    writer.setMaxThreadCount(1);
    // Atomic because the test thread clears it while the pool thread keeps reading it.
    std::atomic<bool> busy{true};
    writer.start([&busy] {
        while (busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ReleaseFeedSettings settings = feed_.settings();
    // The updater hands its file work to this pool, which lets the test decide when anything is
    // written.
    settings.writingPool = &writer;
    auto updates = std::make_shared<ReleaseFeedUpdates>(feed_.feedBase(), settings);
    const std::optional<AppUpdateInfo> found = test::runTask(updates->checkAsync(CancellationToken::none()));
    ASSERT_TRUE(found.has_value());

    auto window = std::make_unique<ScopedWindow>();
    // The window is the first argument although the body never uses it: it ties the coroutine to
    // the window's scope, where the count below finds it. The updater is shared by value, so the
    // frame keeps it alive.
    auto downloading = [](QObject*, std::shared_ptr<ReleaseFeedUpdates> source,
                          AppUpdateInfo update) -> Task<void> {
        auto download = source->downloadAsync(update, {}, CancellationToken::none());
        co_await std::move(download);
    }(window.get(), updates, *found);
    // Suspended: this task, the download and at least one piece waiting for the writer.
    QB_WAIT_TRUE(window->tasks.suspendedCount() >= 3, 30000);
    const QString downloads = feed_.rootPath() + QStringLiteral("/downloads");
    // The file has to exist before the window closes, otherwise its later absence would prove
    // nothing.
    ASSERT_EQ(entriesOf(downloads).size(), 1);

    writerWarnings().clear();
    // The handler is in place before the window closes, so a write into a closed file is caught
    // from the first moment it could happen.
    const QtMessageHandler before = qInstallMessageHandler(recordWriterWarning);
    window.reset();
    // The task ends during the window's destruction and does not wait for the busy writer.
    EXPECT_TRUE(downloading.isReady());
    // The writer is still blocked, so a file missing here would have been removed by another
    // thread.
    EXPECT_EQ(entriesOf(downloads).size(), 1) << "removed while its writer still had pieces to write";
    // Letting the thread go runs the queued pieces first and the removal after them; waitForDone
    // then returns once the queue is empty.
    busy = false;
    writer.waitForDone();
    // Gives results that the pool posted back to this thread a chance to be delivered, in up to
    // five rounds of about 10 ms.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The earlier handler is put back before the checks, so later tests get their messages as
    // usual.
    qInstallMessageHandler(before);
    EXPECT_TRUE(entriesOf(downloads).isEmpty()) << entriesOf(downloads).join(' ').toStdString();
    EXPECT_TRUE(writerWarnings().isEmpty())
        << "pieces written into a closed file: " << writerWarnings().join('\n').toStdString();
    // The download was never applied, so the installed version is still the old one.
    EXPECT_EQ(readLink(feed_.rootPath() + QStringLiteral("/current")), QStringLiteral("versions/0.1.0"));
}

} // namespace qb
