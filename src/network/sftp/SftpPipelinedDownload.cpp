#include "network/sftp/SftpPipelinedDownload.h"

#include "network/RemoteExceptions.h"
#include "network/sftp/SshExceptions.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace qb {

namespace {

// The largest answer accepted: a full data block or a status with a long message.
constexpr qsizetype maxPacket = SftpPipelinedDownload::maxRequestSize + 1024;
// What one read asks for when libssh holds nothing yet: it returns what the next packet
// brings, well within the window libssh has left.
constexpr qsizetype plainRead = 32 * 1024;
constexpr auto pollInterval = std::chrono::milliseconds(50);

[[noreturn]] void interrupted() {
    // The caller tells a stall from a cancellation by the watchdog, as for the network.
    throw SshException(QStringLiteral("The download was interrupted."));
}

} // namespace

// Puts blocks on the device on a thread of its own, so that the disk and the network
// work at the same time. Waits (for room, for the end) poll the stop token.
class SftpPipelinedDownload::Writer {
public:
    Writer(QIODevice& target, quint32 blockSize, std::function<void()> moved)
        : target_(target), blockSize_(blockSize), moved_(std::move(moved)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Writer() { stop(); }

    void push(Block block, const CancellationToken& stop) {
        std::unique_lock lock(mutex_);
        while (queued_ >= queueLimit && !failure_) {
            if (stop.isCancellationRequested())
                interrupted();
            changed_.wait_for(lock, pollInterval);
        }
        if (failure_)
            std::rethrow_exception(failure_);
        queued_ += block.size;
        queue_.push_back(std::move(block));
        changed_.notify_all();
    }

    // A block written before, or a new one.
    Block spare() {
        {
            std::lock_guard lock(mutex_);
            if (!spares_.empty()) {
                Block block = std::move(spares_.back());
                spares_.pop_back();
                return block;
            }
        }
        return Block{std::make_unique<char[]>(blockSize_), 0};
    }

    void finish(const CancellationToken& stop) {
        {
            std::unique_lock lock(mutex_);
            while ((!queue_.empty() || busy_) && !failure_) {
                if (stop.isCancellationRequested())
                    interrupted();
                changed_.wait_for(lock, pollInterval);
            }
            if (failure_)
                std::rethrow_exception(failure_);
        }
        this->stop();
    }

    // Ends the thread without writing what is still queued.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void loop() {
        for (;;) {
            Block block;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                block = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
            }
            try {
                qint64 done = 0;
                while (done < block.size) {
                    const qint64 n = target_.write(block.bytes.get() + done, block.size - done);
                    if (n <= 0)
                        throw IoException(target_.errorString());
                    done += n;
                }
            } catch (...) {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                busy_ = false;
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                queued_ -= block.size;
                busy_ = false;
                spares_.push_back(std::move(block));
            }
            changed_.notify_all();
            moved_();
        }
    }

    QIODevice& target_;
    quint32 blockSize_;
    std::function<void()> moved_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    std::vector<Block> spares_;
    qint64 queued_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

SftpPipelinedDownload::SftpPipelinedDownload(SshSession& client, sftp_file file, QIODevice& target,
                                             quint32 requestSize, std::function<void()> moved)
    : client_(client), file_(file), moved_(std::move(moved)),
      writer_(
          std::make_unique<Writer>(target, std::clamp<quint32>(requestSize, 4096, maxRequestSize), moved_)),
      // The first read already asks for the whole window.
      sinceWindowGrown_(window / 2), size_(std::clamp<quint32>(requestSize, 4096, maxRequestSize)),
      blockSize_(size_) {}

SftpPipelinedDownload::~SftpPipelinedDownload() = default;

qint64 SftpPipelinedDownload::run(const std::function<void(qint64)>& progress,
                                  const CancellationToken& stop) {
    in_ = QByteArray(window + 2 * maxPacket, Qt::Uninitialized);
    try {
        while (!ended_) {
            while (!endSeen_ && asked_ < readAhead) {
                request(nextOffset_, size_);
                nextOffset_ += size_;
            }
            const quint64 before = written_;
            while (!slots_.empty() && slots_.begin()->first == written_ && slots_.begin()->second.answered) {
                Slot slot = std::move(slots_.begin()->second);
                slots_.erase(slots_.begin());
                if (slot.endOfFile) {
                    ended_ = true;
                    break;
                }
                written_ += quint64(slot.data.size);
                writer_->push(std::move(slot.data), stop);
            }
            if (written_ != before && progress)
                progress(qint64(written_));
            if (!ended_) {
                while (!takeAnswer())
                    fill();
            }
        }
        // Answers to requests past the end must be read, or they would reach libssh.
        while (!offsetOf_.isEmpty()) {
            while (!takeAnswer())
                fill();
        }
        writer_->finish(stop);
    } catch (...) {
        writer_->stop();
        // Unread answers would confuse the next request on this channel.
        if (!offsetOf_.isEmpty())
            client_.abort();
        throw;
    }
    return qint64(written_);
}

void SftpPipelinedDownload::request(quint64 offset, quint32 length) {
    const ssh_string handle = file_->handle;
    const quint32 handleLength = quint32(ssh_string_len(handle));
    const quint32 id = ++file_->sftp->id_counter;
    QByteArray packet;
    packet.reserve(qsizetype(4 + 1 + 4 + 4 + handleLength + 8 + 4));
    SftpWire::putUint32(packet, quint32(1 + 4 + 4 + handleLength + 8 + 4));
    packet.append(char(SSH_FXP_READ));
    SftpWire::putUint32(packet, id);
    SftpWire::putUint32(packet, handleLength);
    packet.append(static_cast<const char*>(ssh_string_data(handle)), qsizetype(handleLength));
    SftpWire::putUint64(packet, offset);
    SftpWire::putUint32(packet, length);
    if (ssh_channel_write(file_->sftp->channel, packet.constData(), uint32_t(packet.size())) !=
        int(packet.size()))
        client_.fail();
    Slot& slot = slots_[offset];
    slot = Slot{};
    slot.id = id;
    slot.length = length;
    offsetOf_.insert(id, offset);
    asked_ += length;
}

void SftpPipelinedDownload::fill() {
    const bool growWindow = sinceWindowGrown_ >= window / 2;
    if (begin_ > 0 && (growWindow || in_.size() - end_ < maxPacket)) {
        std::memmove(in_.data(), in_.constData() + begin_, size_t(end_ - begin_));
        end_ -= begin_;
        begin_ = 0;
    }
    const ssh_channel channel = file_->sftp->channel;
    qsizetype count = in_.size() - end_;
    if (growWindow) {
        // libssh grows the channel's window to what one read asks for when that is more
        // than the window left and what it holds; the whole buffer is more than that.
        sinceWindowGrown_ = 0;
    } else {
        // Otherwise take exactly what libssh holds: its buffer then starts empty again
        // instead of moving what is left to its front on every packet, and asking no
        // more than it holds sends no window adjustment.
        const int held = ssh_channel_poll(channel, 0);
        if (held < 0)
            client_.fail();
        count = std::min(count, held > 0 ? qsizetype(held) : plainRead);
    }
    const int got = ssh_channel_read(channel, in_.data() + end_, uint32_t(count), 0);
    if (got <= 0) {
        if (got == 0 && !ssh_channel_is_eof(channel))
            return;
        client_.fail();
    }
    end_ += got;
    sinceWindowGrown_ += got;
    moved_();
}

bool SftpPipelinedDownload::takeAnswer() {
    if (end_ - begin_ < 4)
        return false;
    const quint32 length = SftpWire::getUint32(in_.constData() + begin_);
    if (length < 5 || qsizetype(length) > maxPacket)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    const char* packet = in_.constData() + begin_ + 4;
    if (end_ - begin_ < 4 + qsizetype(length)) {
        // The bulk of a data answer goes from libssh straight into its block, unless the
        // window is due to grow (that read goes through this buffer). Only a plain answer
        // (its data ends the packet) is read so.
        if (end_ - begin_ >= 13 && quint8(packet[0]) == SSH_FXP_DATA && sinceWindowGrown_ < window / 2 &&
            length >= 9 && SftpWire::getUint32(packet + 5) == length - 9) {
            takeDataDirectly();
            return true;
        }
        return false;
    }
    const quint32 id = SftpWire::getUint32(packet + 1);
    const char* body = packet + 5;
    const quint32 bodyLength = length - 5;
    if (quint8(packet[0]) == SSH_FXP_DATA) {
        if (bodyLength < 4)
            throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
        const quint32 size = SftpWire::getUint32(body);
        if (size > bodyLength - 4 || size > blockSize_)
            throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
        Block block = writer_->spare();
        std::memcpy(block.bytes.get(), body + 4, size);
        block.size = qsizetype(size);
        received(id, std::move(block));
    } else {
        answeredOther(id, quint8(packet[0]), body, bodyLength);
    }
    begin_ += 4 + qsizetype(length);
    if (begin_ == end_)
        begin_ = end_ = 0;
    return true;
}

void SftpPipelinedDownload::takeDataDirectly() {
    const char* packet = in_.constData() + begin_ + 4;
    const quint32 id = SftpWire::getUint32(packet + 1);
    const quint32 size = SftpWire::getUint32(packet + 5);
    if (size > blockSize_)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    Block block = writer_->spare();
    qsizetype have = end_ - begin_ - 13;
    std::memcpy(block.bytes.get(), in_.constData() + begin_ + 13, size_t(have));
    begin_ = end_ = 0;
    const ssh_channel channel = file_->sftp->channel;
    while (have < qsizetype(size)) {
        const int got =
            ssh_channel_read(channel, block.bytes.get() + have, uint32_t(qsizetype(size) - have), 0);
        if (got <= 0) {
            if (got == 0 && !ssh_channel_is_eof(channel))
                continue;
            client_.fail();
        }
        have += got;
        sinceWindowGrown_ += got;
        moved_();
    }
    block.size = qsizetype(size);
    received(id, std::move(block));
}

SftpPipelinedDownload::Slot& SftpPipelinedDownload::answeredSlot(quint32 id, quint64* offset) {
    const auto found = offsetOf_.constFind(id);
    if (found == offsetOf_.cend())
        throw SshException(QStringLiteral("Unexpected SFTP answer to a read request."));
    *offset = found.value();
    offsetOf_.erase(found);
    Slot& slot = slots_[*offset];
    asked_ -= slot.length;
    slot.answered = true;
    return slot;
}

void SftpPipelinedDownload::answeredOther(quint32 id, quint8 type, const char* body, quint32 length) {
    quint64 offset = 0;
    Slot& slot = answeredSlot(id, &offset);
    if (type != SSH_FXP_STATUS || length < 4)
        throw SshException(QStringLiteral("Unexpected SFTP answer to a read request."));
    const quint32 status = SftpWire::getUint32(body);
    if (status == SSH_FX_EOF) {
        slot.endOfFile = true;
        endSeen_ = true;
        return;
    }
    QString message = SshSession::statusText(int(status));
    if (length >= 8) {
        const quint32 textLength = SftpWire::getUint32(body + 4);
        if (textLength <= length - 8)
            message = QString::fromUtf8(body + 8, qsizetype(textLength));
    }
    throw SftpStatusException(int(status), message);
}

void SftpPipelinedDownload::received(quint32 id, Block data) {
    quint64 offset = 0;
    Slot& slot = answeredSlot(id, &offset);
    const quint32 size = quint32(data.size);
    if (size > slot.length)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    if (size == 0) {
        // No bytes and no end-of-file status: asking again would never end.
        slot.endOfFile = true;
        endSeen_ = true;
        return;
    }
    slot.data = std::move(data);
    if (size < slot.length && !ended_) {
        const quint32 rest = slot.length - size;
        slot.length = size;
        // A server that sends less than asked sends that much at most: ask it for no
        // more from now on, and for the rest of this block at once.
        size_ = std::min(size_, std::max<quint32>(size, 4096));
        request(offset + size, rest);
    }
}

} // namespace qb
