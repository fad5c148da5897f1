#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qb {

// Writes the chunks of a received file to its descriptor on a thread of its own, so the
// connection reads the next frames while the disk takes the last ones: on one thread the
// two took turns, and an upload ran at the pace of both added up. At most maxWaiting
// chunks wait, so a slow disk holds the sender back instead of filling memory. The first
// failed write is raised to the receiving thread at its next chunk or at finish, and
// nothing is written after it. Costs one thread per transfer.
class LanWriteBehind {
public:
    static constexpr int maxWaiting = 4;

    // A thread that cannot be started is std::system_error, as from std::thread.
    LanWriteBehind(int fd, QString path);
    // Without finish (the transfer failed): what still waits is dropped, and the write
    // under way ends before the descriptor may be closed.
    ~LanWriteBehind();
    LanWriteBehind(const LanWriteBehind&) = delete;
    LanWriteBehind& operator=(const LanWriteBehind&) = delete;

    // Queues chunk from offset to its end; waits while maxWaiting chunks wait.
    void write(QByteArray chunk, qsizetype offset);
    // Returns once every chunk is written.
    void finish();

private:
    struct Chunk {
        QByteArray bytes;
        qsizetype offset;
    };
    void run();
    void throwIfFailed();

    const int fd_;
    const QString path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> waiting_;
    bool writing_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace qb
