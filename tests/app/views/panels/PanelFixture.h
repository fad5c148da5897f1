/*
 * Builds a ready FilePanelViewModel for tests without touching a disk. The constructor makes sure
 * the test application exists, fills the shared MemoryFileSystem, creates the view model on it and
 * lists /data, either by navigating and running events until the task is ready or by handing the
 * entries straight to applyListing.
 */
#pragma once

#include "PanelTestApplication.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/scheduling/NullDelayScheduler.h"
#include "support/MemoryFileSystem.h"

#include <memory>

namespace qb::test {

// A panel view model over an in-memory tree: "/data" with count files named
// file000000.txt ... and a "sub" directory, listed and ready.
struct PanelFixture {
    explicit PanelFixture(int count, bool listThroughFileSystem = true) {
        ensurePanelTestApplication();
        fs->addDirectory(QStringLiteral("/data"));
        fs->addDirectory(QStringLiteral("/data/sub"));
        fs->addFile(QStringLiteral("/data/sub/inner.txt"), "x");
        QList<FileEntry> entries;
        for (int i = 0; i < count; ++i) {
            FileEntry entry;
            entry.name = QStringLiteral("file%1.txt").arg(i, 6, 10, QLatin1Char('0'));
            entry.path = QStringLiteral("/data/") + entry.name;
            entry.size = i;
            entry.permissions = QStringLiteral("rw-r--r--");
            if (listThroughFileSystem) {
                // The stored content cycles from 0 to 6 bytes, so file 8 holds 8 % 7 = 1 byte
                // although its entry above says 8.
                fs->addFile(entry.path, QByteArray(int(i % 7), 'a'));
            }
            entries.append(entry);
        }
        // The callback captures this, so the fixture must stay at its address while the view model
        // lives.
        viewModel = std::make_unique<FilePanelViewModel>(
            PanelSide::Left, fs, [this] { ++activations; }, std::make_shared<NullDelayScheduler>(),
            QStringLiteral("/"));
        if (listThroughFileSystem) {
            auto task = viewModel->navigateToAsync(QStringLiteral("/data"));
            pumpUntil([&] { return task.isReady(); });
        } else {
            viewModel->applyListing(QStringLiteral("/data"), entries, std::nullopt, std::nullopt);
        }
    }

    std::shared_ptr<MemoryFileSystem> fs = std::make_shared<MemoryFileSystem>();
    std::unique_ptr<FilePanelViewModel> viewModel;
    int activations = 0;
};

} // namespace qb::test
