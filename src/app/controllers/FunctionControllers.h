#pragma once

#include <QList>
#include <QObject>

#include <map>
#include <memory>
#include <typeindex>

namespace qb {

// The dialogs of the Functions flows as a window hands them over: one object per
// dialogs interface, found by that interface. Kept as long as the controllers made with
// them, so a flow added to the window adds its dialogs here without a field of its own.
class FunctionDialogs {
public:
    template <class Dialogs> void add(std::shared_ptr<Dialogs> dialogs) {
        held_[std::type_index(typeid(Dialogs))] = std::move(dialogs);
    }
    // None when the window handed over no dialogs for that interface.
    template <class Dialogs> Dialogs* get() const {
        const auto found = held_.find(std::type_index(typeid(Dialogs)));
        return found == held_.end() ? nullptr : static_cast<Dialogs*>(found->second.get());
    }
    bool isEmpty() const { return held_.empty(); }

private:
    std::map<std::type_index, std::shared_ptr<void>> held_;
};

// The controllers of the Functions flows of one window, found by their class; none
// before they are attached.
class FunctionControllers {
public:
    template <class Controller> Controller* get() const {
        for (QObject* controller : controllers_) {
            if (auto* found = qobject_cast<Controller*>(controller))
                return found;
        }
        return nullptr;
    }
    void add(QObject* controller) { controllers_.append(controller); }
    const QList<QObject*>& all() const { return controllers_; }

private:
    QList<QObject*> controllers_;
};

} // namespace qb
