/*
 * Passes reads through to another device and reports the furthest position reached to a callback.
 * The position comes from the inner device when it can seek and from a running byte count when it
 * cannot.
 */
#include "core/archives/ArchiveProgressStream.h"

#include "core/Exception.h"

namespace qb {

ArchiveProgressStream::ArchiveProgressStream(QIODevice* inner, std::function<void(qint64)> callback)
    : inner_(inner), callback_(std::move(callback)) {
    if (!inner_)
        throw ArgumentNullException(QStringLiteral("inner"));
    // Unbuffered: QIODevice's own read-ahead would report bytes nobody has read yet.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The inner device may already be part-way through, so this device starts at the same
    // position.
    if (!inner_->isSequential())
        QIODevice::seek(inner_->pos());
}

bool ArchiveProgressStream::isSequential() const {
    return inner_->isSequential();
}

qint64 ArchiveProgressStream::size() const {
    return inner_->size();
}

bool ArchiveProgressStream::seek(qint64 pos) {
    // The inner device moves first; if it fails, this one keeps its position and the two stay in
    // step.
    if (inner_->isSequential() || !inner_->seek(pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 ArchiveProgressStream::readData(char* data, qint64 maxSize) {
    const qint64 result = inner_->read(data, maxSize);
    if (result <= 0)
        return result;
    bytesRead_ += result;
    const qint64 position = inner_->isSequential() ? bytesRead_ : inner_->pos();
    // Going back and rereading reports nothing: after 100 bytes, a seek to 0 stays silent until
    // the position passes 100, so the reported values only grow.
    if (position > highest_) {
        highest_ = position;
        if (callback_)
            callback_(position);
    }
    return result;
}

qint64 ArchiveProgressStream::writeData(const char*, qint64) {
    setErrorString(QStringLiteral("The progress stream is read-only."));
    return -1;
}

} // namespace qb
