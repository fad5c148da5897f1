#pragma once

#include <map>
#include <mutex>
#include <vector>

namespace qb {

// The handlers of one notification of the LAN service, added and removed by id from
// any thread; a notification calls a snapshot, so a handler may remove itself.
template <class Handler> class LanHandlerList {
public:
    int add(Handler handler) {
        std::lock_guard lock(mutex_);
        const int id = ++next_;
        handlers_.emplace(id, std::move(handler));
        return id;
    }
    void remove(int id) {
        std::lock_guard lock(mutex_);
        handlers_.erase(id);
    }
    std::vector<Handler> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<Handler> list;
        for (const auto& [id, handler] : handlers_)
            list.push_back(handler);
        return list;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, Handler> handlers_;
    int next_ = 0;
};

} // namespace qb
