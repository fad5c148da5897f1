#pragma once

#include <QObject>
#include <QVariant>
#include <functional>

namespace qb {

// A view-model command bound to menu items, buttons and key bindings: one action with
// an optional parameter and an optional executability test. Without a test it can
// always execute; the owner calls raiseCanExecuteChanged() when the test's answer may
// have changed.
class Command final : public QObject {
    Q_OBJECT

public:
    explicit Command(std::function<void(const QVariant&)> action, std::function<bool()> canExecute = {},
                     QObject* parent = nullptr)
        : QObject(parent), action_(std::move(action)), canExecute_(std::move(canExecute)) {}

    bool canExecute() const { return !canExecute_ || canExecute_(); }
    // Does nothing when the command cannot execute.
    void execute(const QVariant& parameter = {}) {
        if (canExecute())
            action_(parameter);
    }
    void raiseCanExecuteChanged() { Q_EMIT canExecuteChanged(); }

Q_SIGNALS:
    void canExecuteChanged();

private:
    std::function<void(const QVariant&)> action_;
    std::function<bool()> canExecute_;
};

} // namespace qb
