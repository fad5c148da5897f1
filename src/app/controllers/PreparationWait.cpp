/*
 * Holds one wait together from construction to finish: a delayed window, a cancellation source
 * linked to the flow's token, and the model that the host operation sees as its progress. The
 * timer and showNow meet in one function that opens the window at most once. The destructor calls
 * finish, so a flow that leaves by an exception still ends its wait.
 */
#include "app/controllers/PreparationWait.h"

#include "app/services/OperationHost.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"

namespace qb {

struct PreparationWait::State {
    std::shared_ptr<TransferPreparationViewModel> model;
    CancellationSource leave;
    std::function<void()> show;
    OperationScope* operation = nullptr;
    DelayHandle timer;
    bool shown = false;
    bool finished = false;

    // The flag is set before show runs, so a call that comes back in while the window opens does
    // nothing.
    void showWindow() {
        if (shown || finished)
            return;
        shown = true;
        if (timer)
            timer->dispose();
        show();
    }
};

PreparationWait::PreparationWait(std::shared_ptr<TransferPreparationViewModel> model,
                                 const CancellationToken& flowToken, IDelayScheduler* scheduler,
                                 std::function<void()> show, OperationScope* operation)
    : state_(std::make_shared<State>()) {
    if (!model)
        throw ArgumentNullException(QStringLiteral("model"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    state_->model = std::move(model);
    state_->leave = CancellationSource::createLinked({flowToken});
    state_->show = std::move(show);
    state_->operation = operation;
    // The handler holds a copy of the source and not the State: the State owns the model, so
    // capturing it here would keep both alive for good.
    QObject::connect(state_->model.get(), &TransferPreparationViewModel::cancelRequested, state_->model.get(),
                     [leave = state_->leave]() mutable { leave.cancel(); });
    if (operation)
        operation->setProgress(state_->model);
    // The timer holds the State weakly, so a callback that runs after the wait has gone finds
    // nothing to show.
    std::weak_ptr<State> weak = state_;
    state_->timer = scheduler->schedule(showDelay, [weak] {
        if (const auto state = weak.lock())
            state->showWindow();
    });
}

PreparationWait::~PreparationWait() {
    finish();
}

const std::shared_ptr<TransferPreparationViewModel>& PreparationWait::model() const {
    return state_->model;
}

CancellationToken PreparationWait::token() const {
    return state_->leave.token();
}

bool PreparationWait::isCancelRequested() const {
    return state_->model->isCancelRequested();
}

bool PreparationWait::isShown() const {
    return state_->shown;
}

void PreparationWait::showNow() {
    state_->showWindow();
}

void PreparationWait::finish() {
    State& state = *state_;
    if (state.finished)
        return;
    // Set before the steps below, so that a late timer or a nested finish changes nothing.
    state.finished = true;
    if (state.timer)
        state.timer->dispose();
    state.model->finish();
    if (state.operation)
        state.operation->clearProgress();
}

} // namespace qb
