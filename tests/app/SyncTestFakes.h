#pragma once

#include "app/viewmodels/ISettingsSyncController.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>
#include "app/viewmodels/Task.h"

#include <functional>

namespace qb::test {

// Opens once; every operation waiting on it goes on (polled, so it needs no moc).
inline qb::Task<void> sleepAsync(int milliseconds) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await qCoro(&timer, &QTimer::timeout);
}

class SyncGate {
public:
    bool isOpen() const { return open_; }
    void open() { open_ = true; }
    qb::Task<void> waitAsync() {
        while (!open_) {
            auto sleep = sleepAsync(5);
            co_await std::move(sleep);
        }
    }

private:
    bool open_ = false;
};

class FakeSyncDialogs final : public ISyncDialogs {
public:
    qb::Task<std::optional<QString>> pickExportFileAsync(QString) override { co_return std::nullopt; }
    qb::Task<std::optional<QString>> pickImportFileAsync() override { co_return std::nullopt; }
    qb::Task<bool> confirmAsync(QString, QString, QString) override { co_return false; }
    qb::Task<std::optional<QString>>
    askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel>) override {
        co_return std::nullopt;
    }
    qb::Task<bool> showImportPreviewAsync(std::shared_ptr<SyncImportViewModel>) override {
        co_return false;
    }
    qb::Task<void> showMessageAsync(QString, QString, MessageIcon) override { co_return; }
};

// Export and import wait for the gate; each run is counted, and a failure can be set.
class BlockingSyncController final : public ISettingsSyncController {
public:
    qb::Task<void> exportAsync(SettingsViewModel&, ISyncDialogs&) override {
        ++exports;
        const Counted end{ended};
        auto wait = gate.waitAsync();
        co_await std::move(wait);
        ++passed;
        if (!failure.isEmpty())
            throw InvalidOperationException(failure);
    }
    qb::Task<void> importAsync(SettingsViewModel&, ISyncDialogs&) override {
        ++imports;
        const Counted end{ended};
        auto wait = gate.waitAsync();
        co_await std::move(wait);
        ++passed;
        if (!failure.isEmpty())
            throw InvalidOperationException(failure);
    }

    qb::Task<void> syncFromPeerAsync(SettingsViewModel&, ISyncDialogs&, LanPeerInfo, StatusSink,
                                        CancellationToken) override {
        co_return;
    }
    qb::Task<void> refreshSharedPasswordsAsync(ISyncDialogs&, StatusSink) override { co_return; }
    bool passwordsSelected() const override { return true; }

    SyncGate gate;
    int exports = 0;
    int imports = 0;
    // Operations that went past the gate, and those that ended in any way.
    int passed = 0;
    int ended = 0;
    QString failure;

private:
    struct Counted {
        int& count;
        ~Counted() { ++count; }
    };
};

// A stoppable operation: waits for the gate or a stop, and reports a status first.
inline qb::Task<void> stoppableOperation(SettingsViewModel& model, SyncGate& gate, CancellationToken token,
                                            QString status) {
    model.setSyncStatusText(status);
    while (!gate.isOpen()) {
        token.throwIfCancelled();
        auto sleep = sleepAsync(5);
        co_await std::move(sleep);
    }
}

} // namespace qb::test
