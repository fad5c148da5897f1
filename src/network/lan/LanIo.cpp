#include "network/lan/LanIo.h"

namespace qb {

LanIo& LanIo::instance() {
    static LanIo io;
    return io;
}

LanIo::LanIo() : guard_(asio::make_work_guard(context_)) {
    for (int i = 0; i < 2; ++i)
        threads_.emplace_back([this] { context_.run(); });
}

LanIo::~LanIo() {
    guard_.reset();
    context_.stop();
    for (std::thread& thread : threads_)
        thread.join();
}

} // namespace qb
