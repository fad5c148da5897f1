/*
 * Tests the video conversion, audio extraction and missing FFmpeg dialogs with a fake converter
 * and scripted callbacks, so no external program runs. For the two converter dialogs, a test
 * starts showAsync, finds the dialog under the shared owner, works its widgets, and then waits for
 * the task: true means confirmed, false means cancelled or closed. The converter can be held and
 * released, which lets a test look at a dialog while its check is still pending. The FFmpeg dialog
 * is created directly and judged by its widgets, the recorded callbacks and the tools left in its
 * model.
 */
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/views/AudioExtractWindow.h"
#include "app/views/FfmpegMissingWindow.h"
#include "app/views/VideoConvertWindow.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/viewmodels/VideoFakes.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

using namespace qb;

namespace {

class MediaWindowsTest : public ::testing::Test {
protected:
    // Constructed before the other members, so the application exists by the time the language
    // scope and the widgets need it.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(800, 600);
        owner_->show();
        // Default answers for the fake. A test that needs other encoders overwrites support before
        // it initializes its model.
        converter_->support = test::debianSupport();
        converter_->probeResult = test::ffprobeAnswer(1280, 720);
    }

    // The one shown now; closed ones may linger until their deferred deletion.
    template <typename Window> Window* visibleWindow() {
        for (Window* window : owner_->findChildren<Window*>())
            if (window->isVisible())
                return window;
        return nullptr;
    }
    // Returns the first window of the type, visible or not, so it suits only the first dialog a
    // test opens. Later ones go through visibleWindow(), since an earlier dialog may still exist.
    // A missing window is recorded as a failure and returned as null, which callers check with
    // ASSERT_NE.
    template <typename Window> Window* openWindow() {
        QCoreApplication::processEvents();
        auto* window = owner_->findChild<Window*>();
        EXPECT_NE(window, nullptr);
        return window;
    }
    QList<FileEntry> entries() const {
        FileEntry entry;
        entry.name = QStringLiteral("clip.mp4");
        entry.path = QStringLiteral("/videos/clip.mp4");
        return {entry};
    }
    // Each call builds a new model over the fixture's converter_, so hold(), release() and support
    // set on the fixture affect the model a test is using.
    std::shared_ptr<VideoConvertViewModel> videoModel() {
        return std::make_shared<VideoConvertViewModel>(converter_, std::make_shared<test::MemoryFileSystem>(),
                                                       entries(), QStringLiteral("/videos"), std::nullopt);
    }
    static QStringList items(QComboBox* box) {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
    std::shared_ptr<test::FakeVideoConverter> converter_ = std::make_shared<test::FakeVideoConverter>();
};

TEST_F(MediaWindowsTest, VideoDialogKeysAndResult) {
    EXPECT_THROW(VideoConvertWindow::create(nullptr, videoModel()), ArgumentNullException);
    EXPECT_THROW(VideoConvertWindow::create(owner_.get(), nullptr), ArgumentNullException);
    // Must come before initializeAsync(): the dialog then opens while the check is unfinished,
    // with CheckingBar visible and Convert disabled until release().
    converter_->hold();
    auto model = videoModel();
    // The task is kept so that it can be run to its end after release(), before the same model
    // serves two more dialogs.
    auto init = model->initializeAsync();
    auto task = VideoConvertWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<VideoConvertWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Convert Video"));
    EXPECT_EQ(window->width(), 600);
    auto* convert = window->findChild<QPushButton*>(QStringLiteral("ConvertButton"));
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("CheckingBar"))->isVisible());
    QTest::keyClick(window, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "Enter while Convert is disabled keeps the dialog";

    converter_->release();
    QB_WAIT_TRUE(convert->isEnabled(), 10000);
    auto* preset = window->findChild<QComboBox*>(QStringLiteral("PresetBox"));
    EXPECT_EQ(preset->currentText(), QStringLiteral("720p (HD)"));
    // The suggested name joins the source's base name and the preset: clip.mp4 at 720p becomes
    // "clip 720p.mp4".
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("OutputText"))->text(),
              QStringLiteral("Output file: clip 720p.mp4"));
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("CheckingBar"))->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(task));
    test::runTask(std::move(init));

    auto confirmed = VideoConvertWindow::showAsync(owner_.get(), model);
    QPointer<VideoConvertWindow> second;
    // The single = is intended: the expression is evaluated again on each poll and stores the
    // window as soon as one is visible. The first dialog may still be waiting for deletion, so a
    // plain findChild could return the wrong one.
    QB_WAIT_TRUE(second = visibleWindow<VideoConvertWindow>(), 30000);
    // The model is already initialized, so Enter confirms straight away, unlike the Enter sent
    // earlier while Convert was disabled.
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_TRUE(QCoro::waitFor(confirmed));

    auto closed = VideoConvertWindow::showAsync(owner_.get(), model);
    QPointer<VideoConvertWindow> third;
    QB_WAIT_TRUE(third = visibleWindow<VideoConvertWindow>(), 30000);
    // Closing the window counts as cancelling and gives the same false as Escape.
    third->close();
    EXPECT_FALSE(QCoro::waitFor(closed));
}

TEST_F(MediaWindowsTest, VideoDialogEnablingAndTheBitrateBox) {
    // Replaces the fixture's default before the model reads it. With libx264 as the only video
    // encoder there is no hardware choice to offer.
    converter_->support = test::encoderSupport({"libx264"}, {"aac", "libopus", "libmp3lame"});
    auto model = videoModel();
    test::runTask(model->initializeAsync());
    auto task = VideoConvertWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<VideoConvertWindow>();
    ASSERT_NE(window, nullptr);
    auto* hardware = window->findChild<QCheckBox*>(QStringLiteral("HardwareCheck"));
    EXPECT_FALSE(hardware->isVisible()) << "hidden, not disabled, without a hardware encoder";
    EXPECT_TRUE(hardware->isEnabled());
    EXPECT_FALSE(window->findChild<QComboBox*>(QStringLiteral("DestinationBox"))->isEnabled());

    auto* bitrate = window->findChild<QSpinBox*>(QStringLiteral("BitrateBox"));
    EXPECT_FALSE(bitrate->isEnabled());
    // The bitrate box stays disabled until this radio button is chosen; the click has to reach the
    // model as well as the widget.
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("BitrateRadio")), Qt::LeftButton);
    EXPECT_TRUE(model->useBitrate());
    QB_WAIT_TRUE(bitrate->isEnabled(), 30000);
    bitrate->selectAll();
    // Typing 250000 must end at the limit of 200000 in both box and model. Refusing the last digit
    // instead would leave 25000, a very different bitrate.
    QTest::keyClicks(bitrate, QStringLiteral("250000"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bitrate->value(), 200000);
    EXPECT_EQ(model->settings().bitrateKbps, 200000);

    auto* preset = window->findChild<QComboBox*>(QStringLiteral("PresetBox"));
    // The index is looked up from the preset value, so reordering the preset list does not break
    // this step.
    preset->setCurrentIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::AudioOnly));
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("CodecStack"))->isEnabled());
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("CodecLabel"))->isEnabled());
    EXPECT_FALSE(window->findChild<QComboBox*>(QStringLiteral("FrameRateBox"))->isEnabled());
    // An audio-only result leaves two containers, M4A and MP3. The libopus encoder listed above
    // adds no third entry.
    EXPECT_EQ(items(window->findChild<QComboBox*>(QStringLiteral("ContainerBox"))),
              (QStringList{QStringLiteral("M4A (AAC audio)"), QStringLiteral("MP3 (audio)")}));
    // The task is finished before the test returns, so no dialog is left pending when the fixture
    // destroys its owner.
    window->reject();
    EXPECT_FALSE(QCoro::waitFor(task));
}

TEST_F(MediaWindowsTest, VideoDialogLanguageSwitchKeepsSelections) {
    auto model = videoModel();
    test::runTask(model->initializeAsync());
    auto task = VideoConvertWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<VideoConvertWindow>();
    ASSERT_NE(window, nullptr);
    auto* container = window->findChild<QComboBox*>(QStringLiteral("ContainerBox"));
    auto* frameRate = window->findChild<QComboBox*>(QStringLiteral("FrameRateBox"));
    // Positions are set before the switch because refilling a combo box with translated texts can
    // reset its current index.
    container->setCurrentIndex(2);
    frameRate->setCurrentIndex(3);
    const int presetIndex = model->selectedPresetIndex();
    // Saved while English is active, to prove below that the label text really changed.
    const QString englishLabel = window->findChild<QLabel*>(QStringLiteral("PresetLabel"))->text();
    {
        // Lives only for this block. The events are processed right after it so that any posted
        // language updates reach the widgets before they are read.
        test::LanguageScope german("de");
        QCoreApplication::processEvents();
        EXPECT_EQ(container->currentIndex(), 2);
        EXPECT_EQ(frameRate->currentIndex(), 3);
        EXPECT_EQ(model->selectedPresetIndex(), presetIndex);
        EXPECT_EQ(items(window->findChild<QComboBox*>(QStringLiteral("PresetBox"))), model->presetNames());
        // Position 4 is the audio preset. Comparing with Loc::tr shows that the names come from
        // the active language and were not cached in English.
        EXPECT_EQ(model->presetNames().at(4), Loc::tr(QStringLiteral("dialog.video_convert.preset.audio")));
        EXPECT_NE(window->findChild<QLabel*>(QStringLiteral("PresetLabel"))->text(), englishLabel);
    }
    window->reject();
    EXPECT_FALSE(QCoro::waitFor(task));
}

TEST_F(MediaWindowsTest, AudioDialogMp3RowsFollowTheFormat) {
    auto model = std::make_shared<AudioExtractViewModel>(converter_, entries(), QStringLiteral("/videos"),
                                                         std::nullopt);
    // As in the video test, the hold comes before initialization so that Enter can be tried while
    // Extract is still disabled.
    converter_->hold();
    auto init = model->initializeAsync();
    auto task = AudioExtractWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<AudioExtractWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Extract Audio"));
    auto* extract = window->findChild<QPushButton*>(QStringLiteral("ExtractButton"));
    EXPECT_FALSE(extract->isEnabled());
    QTest::keyClick(window, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    converter_->release();
    QB_WAIT_TRUE(extract->isEnabled(), 10000);
    // Run only after release(); while the converter is held, initialization has not finished.
    test::runTask(std::move(init));

    auto* format = window->findChild<QComboBox*>(QStringLiteral("FormatBox"));
    // Labels are listed together with their boxes because a whole row must turn on and off as one.
    const QStringList mp3Rows{"BitrateLabel",  "BitrateBox",    "SampleRateLabel",
                              "SampleRateBox", "ChannelsLabel", "ChannelsBox"};
    // Index 1 is a format without MP3 settings and index 0 is MP3. Going there and back shows that
    // the rows are enabled again and not just disabled once.
    format->setCurrentIndex(1);
    for (const QString& name : mp3Rows)
        EXPECT_FALSE(window->findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
    format->setCurrentIndex(0);
    for (const QString& name : mp3Rows)
        EXPECT_TRUE(window->findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
    auto* destination = window->findChild<QComboBox*>(QStringLiteral("DestinationBox"));
    // With just one destination in the list there is nothing to choose, so the box is disabled but
    // still shows where the file goes.
    EXPECT_FALSE(destination->isEnabled());
    EXPECT_EQ(items(destination), QStringList{QStringLiteral("Next to the original")});

    window->findChild<QComboBox*>(QStringLiteral("BitrateBox"))->setCurrentIndex(2);
    {
        test::LanguageScope french("fr");
        QCoreApplication::processEvents();
        // Both the chosen bitrate position and the format must survive the switch, while the
        // channel text must appear in the new language.
        EXPECT_EQ(window->findChild<QComboBox*>(QStringLiteral("BitrateBox"))->currentIndex(), 2);
        EXPECT_EQ(format->currentIndex(), 0);
        EXPECT_EQ(window->findChild<QComboBox*>(QStringLiteral("ChannelsBox"))->currentText(),
                  Loc::tr(QStringLiteral("dialog.audio_extract.stereo")));
    }
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(task));

    auto confirmed = AudioExtractWindow::showAsync(owner_.get(), model);
    QPointer<AudioExtractWindow> second;
    QB_WAIT_TRUE(second = visibleWindow<AudioExtractWindow>(), 30000);
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_TRUE(QCoro::waitFor(confirmed));
}

// A picker that answers at once.
class ImmediatePicker : public IFileOpenDialog {
public:
    std::optional<QString> answer;
    // Ignores its three arguments and finishes without suspending, so a test sets answer
    // beforehand; an empty answer stands for no file picked.
    qb::Task<std::optional<QString>> pickAsync(QString, QString, QString) override {
        co_return std::optional<QString>(answer); // a copy: g++ 12 moves from a named member here
    }
};

TEST_F(MediaWindowsTest, FfmpegHelpShowsTheLinuxStepsAndChecksOnEnter) {
    int rechecks = 0;
    QStringList copied;
    std::optional<FfmpegTools> answer;
    // The first callback repeats the search and returns whatever answer holds at that moment. The
    // second judges a picked file and rejects every one. The third records the copied text. The
    // captures are references to the locals above, which are declared first and so outlive this
    // pointer.
    auto model = std::make_shared<FfmpegMissingViewModel>(
        FfmpegPlatform::Linux,
        [&](CancellationToken) -> qb::Task<std::optional<FfmpegTools>> {
            ++rechecks;
            co_return std::optional<FfmpegTools>(answer);
        },
        [](QString, CancellationToken) -> qb::Task<std::optional<FfmpegTools>> { co_return std::nullopt; },
        [&](QString text) -> qb::Task<void> {
            copied << text;
            co_return;
        });
    EXPECT_THROW(FfmpegMissingWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(FfmpegMissingWindow::create(owner_.get(), nullptr), ArgumentNullException);
    auto picker = std::make_shared<ImmediatePicker>();
    // A file that is not the ffmpeg program, to lead into the rejection message checked below.
    picker->answer = QStringLiteral("/usr/bin/ffprobe");
    QPointer<FfmpegMissingWindow> window = FfmpegMissingWindow::create(owner_.get(), model, picker);
    QStringList opened;
    // Replaces the link action before any click, so the address is recorded and no browser opens.
    window->openLink = [&](const QString& address) { opened << address; };
    window->show();
    QB_WAIT_TRUE(window->isVisible(), 30000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("FFmpeg Not Found"));
    EXPECT_EQ(window->width(), 520);

    auto* steps = window->findChild<QWidget*>(QStringLiteral("StepsList"));
    // The pattern accepts "Step" plus exactly one digit, which keeps the StepNote labels out of
    // the count.
    const QList<QWidget*> stepWidgets = steps->findChildren<QWidget*>(QRegularExpression("^Step\\d$"));
    ASSERT_EQ(stepWidgets.size(), 2);
    EXPECT_EQ(steps->findChildren<QPushButton*>(QStringLiteral("CopyButton")).size(), 2);
    EXPECT_EQ(steps->findChildren<QLabel*>(QStringLiteral("StepNote")).size(), 1);
    // The single note belongs to the second step, not the first.
    EXPECT_TRUE(stepWidgets.at(1)->findChild<QLabel*>(QStringLiteral("StepNote")));
    const QList<QPushButton*> links =
        window->findChild<QWidget*>(QStringLiteral("LinksList"))->findChildren<QPushButton*>();
    ASSERT_EQ(links.size(), 1);
    QTest::mouseClick(links.first(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{QString::fromLatin1(FfmpegMissingViewModel::ffmpegDownloadPage)});
    QTest::mouseClick(steps->findChildren<QPushButton*>(QStringLiteral("CopyButton")).first(),
                      Qt::LeftButton);
    // Copying goes through an asynchronous callback, so the result is polled for. Comparing the
    // whole list also proves that one click copies once.
    QB_WAIT_EQ(copied, QStringList{QStringLiteral("sudo apt install ffmpeg")}, 30000);

    auto* pick = window->findChild<QPushButton*>(QStringLiteral("PickButton"));
    QTest::mouseClick(pick, Qt::LeftButton);
    auto* status = window->findChild<QLabel*>(QStringLiteral("StatusText"));
    // The rejected path is named in the status text, and both buttons must be usable again so the
    // user can retry.
    QB_WAIT_EQ(status->text(),
               QStringLiteral("The selected file is not the FFmpeg program: /usr/bin/ffprobe"), 30000);
    EXPECT_TRUE(pick->isEnabled());
    EXPECT_TRUE(window->findChild<QPushButton*>(QStringLiteral("RecheckButton"))->isEnabled());

    QTest::keyClick(window, Qt::Key_Return);
    // answer is still empty here, so this Enter makes one search that finds nothing and the window
    // stays open.
    QB_WAIT_EQ(rechecks, 1, 30000);
    EXPECT_TRUE(window->isVisible());
    // The search callback reads this variable by reference, so the next Enter finds the tools and
    // closes the window.
    answer = FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/ffprobe")};
    QTest::keyClick(window, Qt::Key_Return);
    // Closing may hide the window or delete it too; the null check comes first so that a deleted
    // window is not touched.
    QB_WAIT_TRUE(!window || !window->isVisible(), 30000);
    EXPECT_EQ(model->foundTools(), answer);
    // data() is null if the window has already gone, and deleting a null pointer does nothing.
    delete window.data();
}

} // namespace
