#pragma once

#include <QIODevice>
#include <functional>

namespace qb {

// A read-only view of another device that reports how far it has been read. The
// positions reported never go backwards, even when a reader seeks back, so a
// progress bar over it only grows. It does not own the inner device.
class ArchiveProgressStream : public QIODevice {
public:
    ArchiveProgressStream(QIODevice* inner, std::function<void(qint64)> callback);

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    qint64 bytesRead() const { return bytesRead_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QIODevice* inner_;
    std::function<void(qint64)> callback_;
    qint64 bytesRead_ = 0;
    qint64 highest_ = 0;
};

} // namespace qb
