#pragma once

#include "app/controllers/IFunctionDialogs.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"

#include <QList>
#include <functional>

namespace qb::test {

// The function dialogs of the main window, answered from a script; every model they
// were shown is kept. Burning is refused unless a test overrides it.
class FunctionDialogsDouble : public IFunctionDialogs {
public:
    std::function<bool(DirectoryPropertiesViewModel&)> onProperties = [](DirectoryPropertiesViewModel&) {
        return false;
    };
    QList<std::shared_ptr<DirectoryPropertiesViewModel>> properties;
    std::function<bool(CompressViewModel&)> onCompress = [](CompressViewModel&) { return false; };
    QList<std::shared_ptr<CompressViewModel>> compressDialogs;
    std::function<void(EntryStatsViewModel&)> onStatistics = [](EntryStatsViewModel&) {};
    QList<std::shared_ptr<EntryStatsViewModel>> statistics;

    QCoro::Task<bool>
    showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) override {
        properties << model;
        co_return onProperties(*model);
    }
    QCoro::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel>) override { co_return false; }
    QCoro::Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel>) override { co_return; }
    QCoro::Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) override {
        compressDialogs << model;
        co_return onCompress(*model);
    }
    QCoro::Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) override {
        statistics << model;
        onStatistics(*model);
        co_return;
    }
};

} // namespace qb::test
