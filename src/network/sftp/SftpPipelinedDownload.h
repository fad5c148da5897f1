#pragma once

#include "core/CancellationToken.h"
#include "network/sftp/SshSession.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qb {

// Reads a whole remote file into a device as fast as the link allows. libssh 0.10's
// own reads copy every answer twice more than needed and keep the channel's receive
// window near 1.25 MB, which bounds a download to that much per round trip; and one
// thread that both decrypts and writes the disk leaves each idle while the other works.
// So this class sends the read requests itself (by default 255 KiB each, the most
// OpenSSH serves, with readAhead bytes asked for at any time), reads the answers from
// the channel itself (the bulk of each straight into the block that goes to the disk),
// keeps the channel's window at window bytes by asking libssh for that much at a time,
// and hands the blocks, in file order, to a writer thread that puts them on the device.
// Short answers are asked for again from where they stopped (and later requests shrink
// to what the server sends); the file ends at the first end-of-file answer in file
// order. Costs: a receive buffer of about window bytes, and up to queueLimit bytes of
// reused blocks waiting for the disk.
class SftpPipelinedDownload {
public:
    // Answers larger than this are refused as broken.
    static constexpr quint32 maxRequestSize = 1024 * 1024;
    // 4 MiB in flight fills 200 MiB/s at a 20 ms round trip. More does not pay: the
    // server then holds that much in its channel buffers and moves it around, which on
    // a machine whose cores are busy made the server the bottleneck (half the rate of
    // sftp -b with 8 MiB on two loaded cores).
    static constexpr qint64 readAhead = 4 * 1024 * 1024;
    static constexpr qint64 window = 4 * 1024 * 1024;
    static constexpr qint64 queueLimit = 16 * 1024 * 1024;

    // moved is called whenever data arrives or reaches the device (for the stall
    // watchdog); it must be cheap and thread-safe.
    // requestSize is what each request asks for at first (up to maxRequestSize).
    SftpPipelinedDownload(SshSession& client, sftp_file file, QIODevice& target, quint32 requestSize,
                          std::function<void()> moved);
    ~SftpPipelinedDownload();
    SftpPipelinedDownload(const SftpPipelinedDownload&) = delete;
    SftpPipelinedDownload& operator=(const SftpPipelinedDownload&) = delete;

    // Downloads until the end of the file and returns the bytes written; the caller
    // holds the session's mutex throughout, also while progress (bytes handed to the
    // writer so far) runs, as the answers of outstanding reads are on the channel. A
    // cancelled stop token ends a wait for the disk with a connection error, as the
    // session's abort ends a wait for the network.
    qint64 run(const std::function<void(qint64)>& progress, const CancellationToken& stop);

private:
    // Blocks are reused: every fresh allocation of this size is a run of page faults.
    struct Block {
        std::unique_ptr<char[]> bytes;
        qsizetype size = 0;
    };
    struct Slot {
        quint32 id = 0;
        quint32 length = 0;
        bool answered = false;
        bool endOfFile = false;
        Block data;
    };
    class Writer;

    void request(quint64 offset, quint32 length);
    // Reads what the channel has into the buffer; once per half window it asks for the
    // whole window, which keeps the channel's window that large.
    void fill();
    // Takes one answer from the buffer; false when it is not complete yet.
    bool takeAnswer();
    // Reads the rest of a data answer whose head is in the buffer into its block.
    void takeDataDirectly();
    Slot& answeredSlot(quint32 id, quint64* offset);
    void answeredOther(quint32 id, quint8 type, const char* body, quint32 length);
    void received(quint32 id, Block data);

    SshSession& client_;
    sftp_file file_;
    std::function<void()> moved_;
    std::unique_ptr<Writer> writer_;
    QByteArray in_;
    qsizetype begin_ = 0;
    qsizetype end_ = 0;
    qint64 sinceWindowGrown_ = 0;
    std::map<quint64, Slot> slots_;
    QHash<quint32, quint64> offsetOf_;
    quint64 nextOffset_ = 0;
    quint64 written_ = 0;
    qint64 asked_ = 0;
    quint32 size_;
    quint32 blockSize_;
    bool endSeen_ = false;
    bool ended_ = false;
};

} // namespace qb
