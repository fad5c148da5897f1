#include "app/viewmodels/UiThreadRelay.h"

#include "core/CancellationToken.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPromise>
#include <qcoro/qcorofuture.h>

namespace qb {

UiThreadRelay::UiThreadRelay() : thread_(QThread::currentThread()) {
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance(thread_))
        context_ = new QObject();
}

UiThreadRelay::~UiThreadRelay() {
    if (!context_)
        return;
    // Posted actions are dropped with their receiver. Deleted later, never at once: the
    // relay may die inside one of its own posted actions, and on another thread.
    context_->deleteLater();
}

void UiThreadRelay::post(std::function<void()> action) const {
    if (!action)
        throw ArgumentNullException(QStringLiteral("action"));
    if (!context_ || isOnCapturedThread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(context_, std::move(action), Qt::QueuedConnection);
}

Task<void> UiThreadRelay::flushAsync() const {
    if (!context_)
        co_return;
    // Posted events of one thread run in the order they were posted: this marker runs
    // after everything already queued for the relay.
    auto marker = std::make_shared<QPromise<void>>();
    QFuture<void> flushed = marker->future();
    marker->start();
    QMetaObject::invokeMethod(
        context_, [marker] { marker->finish(); }, Qt::QueuedConnection);
    co_await flushed;
}

void UiThreadRelay::throwIfCancelled(const CancellationToken& token) {
    token.throwIfCancelled();
}

} // namespace qb
