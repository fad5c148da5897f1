#pragma once

#include "core/documents/IByteSource.h"

#include <QByteArray>

namespace qb {

// Bytes held in memory as the original of a document (a downloaded file, a rebase after
// saving an in-memory document). The array is held by value: implicit sharing makes that
// free, and the caller's later changes detach its own copy, never this one.
class MemoryByteSource : public IByteSource {
public:
    explicit MemoryByteSource(QByteArray data) : data_(std::move(data)) {}

    const QByteArray& data() const { return data_; }
    qint64 length() const override { return data_.size(); }
    qint32 read(qint64 offset, std::span<char> destination) override;
    void dispose() override {}

private:
    const QByteArray data_;
};

} // namespace qb
