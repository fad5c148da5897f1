/*
 * Tests FfmpegMissingViewModel with scripted callbacks and a scripted picker, so no real search,
 * clipboard or dialog takes part. A test sets the answers in the fixture, lets runTask finish one
 * of the model's coroutines, and then reads the status text, the found tools and what the
 * callbacks recorded. The callbacks read their answers when they run, so one model can fail first
 * and succeed later. The install steps and links depend on the platform passed to the constructor.
 */
#include "app/viewmodels/FfmpegMissingViewModel.h"

#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// A picker that answers at once with the path the test gave it.
class StubPicker : public IFileOpenDialog {
public:
    std::optional<QString> answer;
    QStringList asked;
    qb::Task<std::optional<QString>> pickAsync(QString title, QString, QString filter) override {
        // Two entries are added per call, the title and the filter; the argument between them is
        // not recorded.
        asked << title << filter;
        co_return std::optional<QString>(answer); // a copy: g++ 12 moves from a named member here
    }
};

class FfmpegMissingViewModelTest : public ::testing::Test {
protected:
    // Members are built in order of declaration, so this one creates the application before the
    // language scope and the other fields exist. SetUp() would run only after all of them.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    // The lambdas capture the fixture, so a model must not outlive it; the tests hold theirs in
    // local pointers, which go first.
    std::unique_ptr<FfmpegMissingViewModel> model(FfmpegPlatform platform = FfmpegPlatform::Linux) {
        return std::make_unique<FfmpegMissingViewModel>(
            platform,
            [this](CancellationToken) -> qb::Task<std::optional<FfmpegTools>> {
                ++rechecks;
                // A copy, so that recheckAnswer still holds its value when a test compares
                // foundTools() with it.
                co_return std::optional<FfmpegTools>(recheckAnswer);
            },
            [this](QString path, CancellationToken) -> qb::Task<std::optional<FfmpegTools>> {
                tried << path;
                // This one path makes the callback fail. It is recorded in tried first, and the
                // exception then travels through the task to whoever awaits it.
                if (path == QStringLiteral("/throws"))
                    throw InvalidOperationException(QStringLiteral("broken"));
                co_return std::optional<FfmpegTools>(tryAnswer);
            },
            [this](QString text) -> qb::Task<void> {
                copied << text;
                co_return;
            });
    }

    test::LanguageScope english_{"en"};
    int rechecks = 0;
    QStringList tried;
    QStringList copied;
    std::optional<FfmpegTools> recheckAnswer;
    std::optional<FfmpegTools> tryAnswer;
    StubPicker picker;
};

TEST_F(FfmpegMissingViewModelTest, StepsAndLinksOfEachPlatform) {
    auto mac = model(FfmpegPlatform::MacOs);
    ASSERT_EQ(mac->steps().size(), 2);
    // The first macOS step is text alone; the command comes with the second.
    EXPECT_FALSE(mac->steps().at(0).hasCommand());
    EXPECT_FALSE(mac->steps().at(0).hasNote());
    EXPECT_EQ(mac->steps().at(1).command, QStringLiteral("brew install ffmpeg"));
    EXPECT_EQ(mac->links().size(), 2);

    auto windows = model(FfmpegPlatform::Windows);
    ASSERT_EQ(windows->steps().size(), 1);
    // The package id is taken from FfmpegLocator, so the expected command follows any change made
    // there.
    EXPECT_EQ(windows->steps().at(0).command, QStringLiteral("winget install --id ") +
                                                  FfmpegLocator::windowsPackageId() + QStringLiteral(" -e"));
    EXPECT_TRUE(windows->steps().at(0).hasNote());
    EXPECT_EQ(windows->links(), QStringList{QString::fromLatin1(FfmpegMissingViewModel::ffmpegDownloadPage)});

    // The value 7 matches none of the platforms tested here by name and must fall back to the
    // Linux steps.
    for (FfmpegPlatform platform : {FfmpegPlatform::Linux, static_cast<FfmpegPlatform>(7)}) {
        auto onLinux = model(platform);
        ASSERT_EQ(onLinux->steps().size(), 2);
        EXPECT_EQ(onLinux->steps().at(0).text,
                  QStringLiteral("Ubuntu, Debian, Linux Mint — in a terminal, type:"));
        EXPECT_EQ(onLinux->steps().at(0).command, QStringLiteral("sudo apt install ffmpeg"));
        EXPECT_FALSE(onLinux->steps().at(0).hasNote());
        EXPECT_EQ(onLinux->steps().at(1).command, QStringLiteral("sudo dnf install ffmpeg-free"));
        EXPECT_TRUE(onLinux->steps().at(1).hasNote());
        EXPECT_EQ(onLinux->links().size(), 1);
    }
    EXPECT_EQ(mac->statusText(), QStringLiteral(""));
    EXPECT_TRUE(mac->isIdle());
}

TEST_F(FfmpegMissingViewModelTest, MissingCallbacksAreRefused) {
    // Working callbacks, so that each constructor call below has exactly one empty callback to be
    // refused for.
    auto ok = [](CancellationToken) -> qb::Task<std::optional<FfmpegTools>> { co_return std::nullopt; };
    auto tryOk = [](QString, CancellationToken) -> qb::Task<std::optional<FfmpegTools>> {
        co_return std::nullopt;
    };
    auto copy = [](QString) -> qb::Task<void> { co_return; };
    EXPECT_THROW(FfmpegMissingViewModel(FfmpegPlatform::Linux, {}, tryOk, copy), ArgumentNullException);
    EXPECT_THROW(FfmpegMissingViewModel(FfmpegPlatform::Linux, ok, {}, copy), ArgumentNullException);
    EXPECT_THROW(FfmpegMissingViewModel(FfmpegPlatform::Linux, ok, tryOk, {}), ArgumentNullException);
    auto vm = model();
    // These two are coroutines, so the test runs the task to its end to receive the exception.
    EXPECT_THROW(test::runTask(vm->pickProgramAsync(nullptr)), ArgumentNullException);
    EXPECT_THROW(test::runTask(vm->copyCommandAsync(QString())), ArgumentNullException);
}

TEST_F(FfmpegMissingViewModelTest, PickedFileThatIsNotFfmpeg) {
    auto vm = model();
    picker.answer = QStringLiteral("/usr/bin/ffprobe");
    test::runTask(vm->pickProgramAsync(&picker));
    EXPECT_EQ(picker.asked,
              (QStringList{QStringLiteral("Locate the FFmpeg Program"), QStringLiteral("FFmpeg program")}));
    EXPECT_EQ(tried, QStringList{QStringLiteral("/usr/bin/ffprobe")});
    // The try callback answers with no tools, which the model reports by naming the picked path.
    // It goes idle again and leaves foundTools() empty, so the user can pick another file.
    EXPECT_EQ(vm->statusText(),
              QStringLiteral("The selected file is not the FFmpeg program: /usr/bin/ffprobe"));
    EXPECT_TRUE(vm->isIdle());
    EXPECT_FALSE(vm->foundTools());
}

TEST_F(FfmpegMissingViewModelTest, CancelledOrBlankPickChangesNothing) {
    auto vm = model();
    int heard = 0;
    QObject::connect(vm.get(), &FfmpegMissingViewModel::propertyChanged, vm.get(), [&] { ++heard; });
    // No answer and an answer of only blanks count alike as a cancelled pick. Not a single
    // propertyChanged may come, so the model must not even turn busy before it has looked at the
    // answer.
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
        picker.answer = answer;
        test::runTask(vm->pickProgramAsync(&picker));
    }
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(tried.isEmpty());
    EXPECT_EQ(vm->statusText(), QStringLiteral(""));
}

TEST_F(FfmpegMissingViewModelTest, SuccessfulChecksSetTheToolsAndAskToClose) {
    auto vm = model();
    int closes = 0;
    QObject::connect(vm.get(), &FfmpegMissingViewModel::closeRequested, vm.get(), [&] { ++closes; });
    test::runTask(vm->recheckAsync());
    EXPECT_EQ(vm->statusText(),
              QStringLiteral(
                  "FFmpeg still not found. If the installation is still running, wait for it to finish and "
                  "try again."));
    // A failed recheck keeps the dialog open for another attempt.
    EXPECT_EQ(closes, 0);

    // The second attempt on the same model succeeds: it stores the tools, clears the earlier
    // message and asks to close once.
    recheckAnswer = FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/ffprobe")};
    test::runTask(vm->recheckAsync());
    EXPECT_EQ(vm->foundTools(), recheckAnswer);
    EXPECT_EQ(vm->statusText(), QStringLiteral(""));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(vm->isIdle());

    auto picked = model();
    QObject::connect(picked.get(), &FfmpegMissingViewModel::closeRequested, picked.get(), [&] { ++closes; });
    // The second tool is absent here, and the pick is still a success. The counter is shared with
    // the first model, so it goes from 1 to 2.
    tryAnswer = FfmpegTools{QStringLiteral("/opt/ffmpeg"), std::nullopt};
    picker.answer = QStringLiteral("/opt/ffmpeg");
    test::runTask(picked->pickProgramAsync(&picker));
    EXPECT_EQ(picked->foundTools(), tryAnswer);
    EXPECT_EQ(closes, 2);
}

TEST_F(FfmpegMissingViewModelTest, FailingCallbackStillClearsBusy) {
    auto vm = model();
    picker.answer = QStringLiteral("/throws");
    // The exception reaches the caller, yet the busy state has to be cleared on the way out, or
    // the model would never be idle again. The search text stays, since neither outcome was
    // reached to replace it.
    EXPECT_THROW(test::runTask(vm->pickProgramAsync(&picker)), InvalidOperationException);
    EXPECT_TRUE(vm->isIdle());
    EXPECT_EQ(vm->statusText(), QStringLiteral("Looking for FFmpeg…"));
}

TEST_F(FfmpegMissingViewModelTest, CopyAndLanguageSwitch) {
    auto vm = model();
    test::runTask(vm->copyCommandAsync(QStringLiteral("sudo apt install ffmpeg")));
    EXPECT_EQ(copied, QStringList{QStringLiteral("sudo apt install ffmpeg")});
    EXPECT_EQ(vm->statusText(), QStringLiteral("Command copied to the clipboard."));
    test::LanguageScope german("de");
    vm->retranslate();
    // The expected text comes from the same translation key, which alone would also pass if German
    // fell back to English. The next check rules that out by requiring a text other than the
    // English one.
    EXPECT_EQ(vm->steps().at(0).text, Loc::tr(QStringLiteral("dialog.ffmpeg_missing.linux_debian")));
    EXPECT_NE(vm->steps().at(0).text, QStringLiteral("Ubuntu, Debian, Linux Mint — in a terminal, type:"));
    EXPECT_EQ(vm->statusText(), QStringLiteral("Command copied to the clipboard."))
        << "the status stays as it was";
}

} // namespace
