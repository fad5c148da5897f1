/*
 * Creates the shared pool on first use and hands out the same one afterwards.
 */
#include "core/scheduling/BlockingWorkPool.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

namespace qb {

int BlockingWorkPool::maxThreads() {
    // Up to eight cores give 64 threads; sixteen give 128.
    return std::max(64, 8 * QThread::idealThreadCount());
}

QThreadPool* BlockingWorkPool::instance() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setObjectName(QStringLiteral("blocking work"));
        created->setMaxThreadCount(maxThreads());
        // Threads idle for 30 seconds end.
        created->setExpiryTimeout(30000);
        return created;
    }();
    return pool;
}

} // namespace qb
