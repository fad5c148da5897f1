/*
 * Exercises the two models behind formatting a volume: one turns the user's choices into a
 * request, the other follows the running format to a single result. The first derives its label
 * and lists from the volume's description and yields no request without a file system selected.
 * The second moves from preparing, through reported steps and perhaps a cancel request, to the
 * first finish call, which settles the outcome. Expected texts are in English, so each test sets
 * the language before it builds a model.
 */
#include "app/viewmodels/VolumeFormatViewModel.h"
#include "app/viewmodels/VolumeFormatProgressViewModel.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

using namespace qb;

namespace {

VolumeFormatInfo volumeNamed(const QString& name, QList<VolumeFormatFileSystem> systems = {}) {
    // An empty list means the caller doesn't care about file systems, so one without allocation
    // unit sizes is supplied; a model with no file system at all can't be built through this
    // helper.
    if (systems.isEmpty())
        systems << VolumeFormatFileSystem{QStringLiteral("exfat"), QStringLiteral("exFAT"), {}};
    return VolumeFormatInfo{QStringLiteral("/media/ann/USB"), name, QStringLiteral("id"), 1 << 30, systems};
}

} // namespace

TEST(VolumeFormatViewModelTest, LabelStartsFromTheName) {
    test::LanguageScope english("en");
    EXPECT_EQ(VolumeFormatViewModel(volumeNamed(QStringLiteral("USB:"))).label(), QStringLiteral("USB"));
    // Outer spaces go as well as every trailing colon, so the two colons here leave the same label
    // as one.
    EXPECT_EQ(VolumeFormatViewModel(volumeNamed(QStringLiteral("  USB::  "))).label(), QStringLiteral("USB"));
    VolumeFormatViewModel model(volumeNamed(QStringLiteral("USB")));
    EXPECT_EQ(model.targetText(), QStringLiteral("Volume: USB (/media/ann/USB)"));
    EXPECT_EQ(
        model.warningText(),
        QStringLiteral("Formatting will erase all data on “USB”. Other partitions will not be changed."));
    EXPECT_TRUE(model.canFormat());
    EXPECT_FALSE(model.hasAllocationUnitOptions());
    EXPECT_EQ(model.allocationUnitNames(), QStringList{QStringLiteral("Automatic")});
    model.setLabel(QStringLiteral("  PHOTOS "));
    const auto request = model.toRequest();
    ASSERT_TRUE(request);
    // The label is trimmed when the request is made, whatever spaces the user typed around it.
    EXPECT_EQ(request->label, QStringLiteral("PHOTOS"));
    EXPECT_EQ(request->fileSystemId, QStringLiteral("exfat"));
    EXPECT_EQ(request->allocationUnitSize, std::nullopt);
}

TEST(VolumeFormatViewModelTest, AllocationUnitsAndEmptySelection) {
    test::LanguageScope english("en");
    VolumeFormatViewModel model(
        volumeNamed(QStringLiteral("USB"),
                    {VolumeFormatFileSystem{QStringLiteral("a"), QStringLiteral("A"), {4096, 0, 4096, 512}},
                     VolumeFormatFileSystem{QStringLiteral("b"), QStringLiteral("B"), {}}}));
    EXPECT_EQ(model.fileSystemNames(), (QStringList{"A", "B"}));
    // From 4096, 0, 4096, 512 the zero and the repeat are dropped and the given order is kept.
    // "Automatic" comes first, so index 1 is 4096 and index 2 is 512.
    EXPECT_EQ(model.allocationUnitNames(), (QStringList{"Automatic", "4 096 B", "512 B"}));
    EXPECT_TRUE(model.hasAllocationUnitOptions());
    model.setSelectedAllocationUnitIndex(2);
    EXPECT_EQ(model.toRequest()->allocationUnitSize, 512);
    QStringList changes;
    // Connected after the first selections, so the list holds only what the file system change
    // below announces.
    QObject::connect(&model, &VolumeFormatViewModel::propertyChanged, &model,
                     [&](const QString& name) { changes << name; });
    model.setSelectedFileSystemIndex(-1);
    EXPECT_FALSE(model.canFormat());
    EXPECT_EQ(model.toRequest(), std::nullopt);
    EXPECT_EQ(model.allocationUnitNames(), QStringList{"Automatic"});
    // Index 2 would point past the rebuilt list, which has one entry, so the selection falls back
    // to "Automatic".
    EXPECT_EQ(model.selectedAllocationUnitIndex(), 0);
    // The units are rebuilt before the index change is announced.
    EXPECT_EQ(changes.last(), QStringLiteral("SelectedFileSystemIndex"));
    EXPECT_TRUE(changes.contains(QStringLiteral("CanFormat")));
}

TEST(VolumeFormatProgressViewModelTest, OnlyTheFirstFinishCounts) {
    test::LanguageScope english("en");
    VolumeFormatProgressViewModel model(volumeNamed(QStringLiteral("USB")));
    EXPECT_EQ(model.title(), QStringLiteral("Formatting: USB"));
    EXPECT_EQ(model.statusText(), QStringLiteral("Preparing to format..."));
    EXPECT_TRUE(model.isRunning());
    EXPECT_TRUE(model.cancelEnabled());
    EXPECT_TRUE(model.finishSuccess());
    EXPECT_EQ(model.resultText(), QStringLiteral("Volume “USB” was formatted."));
    // The finish calls return whether they settled the outcome. These two come after a success, so
    // they return false and leave the result text and the error state alone.
    EXPECT_FALSE(model.finishFailure(QStringLiteral("late")));
    EXPECT_FALSE(model.finishCancelled());
    EXPECT_TRUE(model.succeeded());
    EXPECT_FALSE(model.hasError());
    EXPECT_EQ(model.resultText(), QStringLiteral("Volume “USB” was formatted."));
    EXPECT_FALSE(model.cancelEnabled());
    EXPECT_TRUE(model.isFinished());

    // A fresh model is needed, because an outcome once settled can't be replaced.
    VolumeFormatProgressViewModel failed(volumeNamed(QStringLiteral("USB")));
    EXPECT_TRUE(failed.finishFailure(QStringLiteral("busy")));
    EXPECT_TRUE(failed.hasError());
    EXPECT_EQ(failed.resultText(), QStringLiteral("Formatting failed: busy"));
    EXPECT_FALSE(failed.finishSuccess());
    EXPECT_FALSE(failed.succeeded());
}

TEST(VolumeFormatProgressViewModelTest, ReportsCancelAndLanguage) {
    test::ensureShellTestApplication();
    test::LanguageScope english("en");
    VolumeFormatProgressViewModel model(volumeNamed(QStringLiteral("USB")));
    // A blank report is ignored, so the status never turns empty.
    model.report(QStringLiteral("   "));
    EXPECT_EQ(model.statusText(), QStringLiteral("Preparing to format..."));
    std::thread worker([&] { model.report(QStringLiteral("  Writing  ")); });
    // The join makes sure the report was made before events are processed; processEvents then
    // delivers what a report from another thread has queued for the model.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.statusText(), QStringLiteral("Writing"));
    Loc::instance().setLanguage(QStringLiteral("pl"));
    model.retranslate();
    // Reported text comes from outside the translations, so a language change leaves it as it is.
    EXPECT_EQ(model.statusText(), QStringLiteral("Writing"));
    Loc::instance().setLanguage(QStringLiteral("en"));

    int cancels = 0;
    QObject::connect(&model, &VolumeFormatProgressViewModel::cancelRequested, &model, [&] { ++cancels; });
    model.requestCancel();
    model.requestCancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(model.cancelEnabled());
    EXPECT_EQ(model.statusText(), QStringLiteral("Cancellation requested; waiting for the system..."));
    // After a cancel request, further reports must not overwrite the cancelling message.
    model.report(QStringLiteral("later"));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.statusText(), QStringLiteral("Cancellation requested; waiting for the system..."));
    Loc::instance().setLanguage(QStringLiteral("pl"));
    model.retranslate();
    EXPECT_EQ(model.statusText(), Loc::tr(QStringLiteral("dialog.volume_format_progress.cancelling")));
    // Without this check the comparison above would also pass if the text had stayed English in
    // both places.
    EXPECT_NE(model.statusText(), QStringLiteral("Cancellation requested; waiting for the system..."));
    EXPECT_TRUE(model.finishCancelled());
    EXPECT_EQ(model.resultText(), Loc::tr(QStringLiteral("dialog.volume_format_progress.cancelled")));
    model.requestCancel();
    EXPECT_EQ(cancels, 1);
}
