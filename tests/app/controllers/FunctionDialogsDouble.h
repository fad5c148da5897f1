/*
 * Answers the dialog questions of the function flows without opening a window, so that a test can
 * run a whole command unattended. A flow reaches this object through the bundle made by all();
 * each show method that keeps its model appends it to a list first and then produces the answer,
 * mostly from a callback the test may replace. The two media dialogs wait in between, polling the
 * model until its check is over. Callbacks have to be set before the command runs, and the lists
 * are read after it.
 */
#pragma once

#include "app/controllers/FunctionControllers.h"
#include "app/controllers/IBurnDiscDialogs.h"
#include "app/controllers/ICompareDialogs.h"
#include "app/controllers/ICompressDialogs.h"
#include "app/controllers/IDiscTemplateDialogs.h"
#include "app/controllers/IEntryStatisticsDialogs.h"
#include "app/controllers/IMediaDialogs.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"

#include <QList>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace qb::test {

// The dialogs of every Functions flow of the main window, answered from a script; every
// model they were shown is kept. Burning is refused unless a test overrides it. The media
// dialogs answer once their model has finished checking the first file, as a user would.
class FunctionDialogsDouble : public ICompressDialogs,
                              public ICompareDialogs,
                              public IEntryStatisticsDialogs,
                              public IMediaDialogs,
                              public IBurnDiscDialogs,
                              public IDiscTemplateDialogs {
public:
    // This double as the dialogs of every flow; it must outlive the controllers made
    // with them, which it does as a member of the test's fixture.
    FunctionDialogs all() {
        // Built on an empty owner, this pointer shares no ownership: copies held by the bundle
        // neither delete the double nor keep it alive. An ordinary shared_ptr made from this would
        // delete a fixture member.
        const std::shared_ptr<FunctionDialogsDouble> self(std::shared_ptr<void>(), this);
        FunctionDialogs dialogs;
        dialogs.add<ICompressDialogs>(self);
        dialogs.add<ICompareDialogs>(self);
        dialogs.add<IEntryStatisticsDialogs>(self);
        dialogs.add<IMediaDialogs>(self);
        dialogs.add<IBurnDiscDialogs>(self);
        dialogs.add<IDiscTemplateDialogs>(self);
        return dialogs;
    }

    // Returning false stands for a cancelled dialog, so a flow the test did not prepare for ends
    // without work. A replacement may change the model through the reference before it returns
    // true.
    std::function<bool(DirectoryPropertiesViewModel&)> onProperties = [](DirectoryPropertiesViewModel&) {
        return false;
    };
    // The list shares ownership of the models, so a test can still inspect them after the flow
    // that made them has ended.
    QList<std::shared_ptr<DirectoryPropertiesViewModel>> properties;
    std::function<bool(CompressViewModel&)> onCompress = [](CompressViewModel&) { return false; };
    QList<std::shared_ptr<CompressViewModel>> compressDialogs;
    std::function<void(EntryStatsViewModel&)> onStatistics = [](EntryStatsViewModel&) {};
    QList<std::shared_ptr<EntryStatsViewModel>> statistics;
    // The compare windows: cancelled options and a result closed without an action,
    // unless a test answers otherwise.
    std::function<bool(CompareOptionsViewModel&)> onCompareOptions = [](CompareOptionsViewModel&) {
        return false;
    };
    QList<std::shared_ptr<CompareOptionsViewModel>> compareOptions;
    std::function<void(CompareResultViewModel&)> onCompareResult = [](CompareResultViewModel&) {};
    QList<std::shared_ptr<CompareResultViewModel>> compareResults;

    std::function<bool(VideoConvertViewModel&)> onVideoConvert = [](VideoConvertViewModel&) { return false; };
    QList<std::shared_ptr<VideoConvertViewModel>> videoDialogs;
    std::function<bool(AudioExtractViewModel&)> onAudioExtract = [](AudioExtractViewModel&) { return false; };
    QList<std::shared_ptr<AudioExtractViewModel>> audioDialogs;
    // What the user does in the install help; by default closes it at once.
    std::function<qb::Task<void>(FfmpegMissingViewModel&)> onFfmpegMissing;
    QList<std::shared_ptr<FfmpegMissingViewModel>> ffmpegHelps;
    QList<std::shared_ptr<BurnDiscViewModel>> burnOptions;

    qb::Task<bool>
    showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) override {
        // The model is recorded before the callback runs, so a callback can already find it at the
        // end of the list.
        properties << model;
        co_return onProperties(*model);
    }
    qb::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override {
        // There is no callback to set here: another answer needs an override of this method in a
        // derived class.
        burnOptions << model;
        co_return false;
    }
    qb::Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel>) override { co_return; }
    qb::Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) override {
        compressDialogs << model;
        co_return onCompress(*model);
    }
    qb::Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) override {
        statistics << model;
        onStatistics(*model);
        co_return;
    }
    qb::Task<bool> showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) override {
        videoDialogs << model;
        // The lambda holds its own shared pointer to the model, which keeps the model alive while
        // this coroutine is suspended between polls.
        auto checked = untilChecked([model] { return model->isChecking(); });
        co_await std::move(checked);
        co_return onVideoConvert(*model);
    }
    qb::Task<bool> showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) override {
        audioDialogs << model;
        auto checked = untilChecked([model] { return model->isChecking(); });
        co_await std::move(checked);
        co_return onAudioExtract(*model);
    }
    qb::Task<void> showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) override {
        ffmpegHelps << model;
        // Calling an empty std::function would throw std::bad_function_call, so the unset callback
        // is handled as a window that closes at once.
        if (!onFfmpegMissing)
            co_return;
        // This callback returns a task, unlike the others, so a test can await something while the
        // help counts as open; the flow goes on when that task ends.
        auto acting = onFfmpegMissing(*model);
        co_await std::move(acting);
    }

    qb::Task<bool> showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) override {
        compareOptions << model;
        co_return onCompareOptions(*model);
    }
    qb::Task<void> showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) override {
        compareResults << model;
        onCompareResult(*model);
        co_return;
    }

private:
    // The predicate is taken by value because a coroutine keeps its parameters in its frame; a
    // reference to the caller's temporary could dangle after the first suspension.
    static qb::Task<void> untilChecked(std::function<bool()> checking) {
        for (int i = 0; checking(); ++i) {
            // 6000 rounds of 10 ms give a limit of about 60 seconds. ADD_FAILURE marks the test as
            // failed without leaving it, so the dialog still answers and the flow can end instead
            // of hanging.
            if (i == 6000) {
                ADD_FAILURE() << "the dialog never finished checking";
                co_return;
            }
            // Sleeping by timer hands control back to the event loop, which lets the model's own
            // check advance; a blocking sleep here would hold up the thread.
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await std::move(pause);
        }
    }
};

} // namespace qb::test
