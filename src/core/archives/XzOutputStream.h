#pragma once

#include <QIODevice>
#include <memory>

namespace qb {

struct LibLzma;

// A write-only device that compresses into the .xz container through liblzma
// (loaded at run time; its absence is "error.archive_xz_unavailable"). Memory is
// the encoder's state for the preset plus one 64 KiB buffer whatever the input size.
// The file is complete only after close(): destroying the device unclosed releases
// the encoder without finishing, so a failed run never looks like a whole archive.
class XzOutputStream : public QIODevice {
public:
    // The output is not owned, but close() finishes the stream and closes it.
    XzOutputStream(QIODevice* output, quint32 preset);
    ~XzOutputStream() override;

    bool isSequential() const override { return true; }
    // Flushes only the output device; data inside the encoder stays there.
    bool flush();
    // Finishes the .xz stream, flushes and closes the output; a second call does
    // nothing. Throws on a codec or output failure (the encoder is released anyway).
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void code(int action);
    void release();

    QIODevice* output_;
    const LibLzma* library_ = nullptr;
    struct Impl;
    std::unique_ptr<Impl> d_;
    bool finished_ = false;
    bool disposed_ = false;
};

} // namespace qb
