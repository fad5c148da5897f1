#include "app/viewmodels/UiThreadRelay.h"

#include "core/CancellationToken.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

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

void UiThreadRelay::throwIfCancelled(const CancellationToken& token) {
    token.throwIfCancelled();
}

} // namespace qb
