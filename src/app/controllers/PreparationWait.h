#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/IDelayScheduler.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qb {

class OperationScope;
class TransferPreparationViewModel;

// A stretch of a flow that waits on file systems before its real work or its next
// question: the copy flow's destination and ignore-rule checks and its conflict scan,
// a deletion. A wait that lasts longer than showDelay shows the flow's preparation
// window with Cancel, so that a hung mount never looks like a program that does
// nothing. Cancel there (Escape), the host cancelling the operation (closing the
// window, quitting) or the flow's own token cancel token(); awaits made on it with
// WorkerTask::runLeavable end at once even when the call underneath never returns,
// and its late result is dropped. The window closes when the wait ends.
//
// UI thread only. Costs one timer per wait and nothing on the screen when the wait is
// short.
class PreparationWait {
public:
    static constexpr std::chrono::milliseconds showDelay{300};

    // show opens the window over the model (the flow's dialog seam). The operation,
    // when given, knows the model while the wait lasts, so that a cancel from the host
    // shows in it; it must outlive the wait.
    PreparationWait(std::shared_ptr<TransferPreparationViewModel> model, const CancellationToken& flowToken,
                    IDelayScheduler* scheduler, std::function<void()> show, OperationScope* operation);
    ~PreparationWait();
    PreparationWait(const PreparationWait&) = delete;
    PreparationWait& operator=(const PreparationWait&) = delete;

    const std::shared_ptr<TransferPreparationViewModel>& model() const;
    CancellationToken token() const;
    // The user left the wait through its window (or the host did through the model).
    bool isCancelRequested() const;
    bool isShown() const;
    // Shows the window now instead of after the delay (remote sides, whose every call
    // may take long).
    void showNow();
    // Closes the window if it is shown and forgets the model; later calls do nothing.
    void finish();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qb
