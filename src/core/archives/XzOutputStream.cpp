/*
 * Compresses what is written to it and passes the result to another device, calling liblzma
 * through function pointers loaded at run time. writeData() and close() both drive code(), which
 * makes one encoder step and writes its output. The constructor starts the encoder, and release()
 * ends it once, from close() or the destructor.
 */
#include "core/archives/XzOutputStream.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/LibLzma.h"
#include "core/loc/Loc.h"

#include <QFileDevice>
#include <lzma.h>

namespace qb {

namespace {
// The numbers below are liblzma's values for its run and finish actions and its CRC64 check.
constexpr int kBufferSize = 65536;
constexpr int kRun = 0;
constexpr int kFinish = 3;
constexpr int kCheckCrc64 = 4;
} // namespace

struct XzOutputStream::Impl {
    // The layout comes from the header alone; nothing of liblzma is linked.
    lzma_stream stream = LZMA_STREAM_INIT;
    QByteArray buffer = QByteArray(kBufferSize, Qt::Uninitialized);
    bool encoderLive = false;
};

XzOutputStream::XzOutputStream(QIODevice* output, quint32 preset)
    : output_(output), d_(std::make_unique<Impl>()) {
    if (!output_)
        throw ArgumentNullException(QStringLiteral("output"));
    QString loaderError;
    library_ = LibLzma::load(&loaderError);
    if (!library_)
        throw ArchiveNotSupportedException(Loc::tr(QStringLiteral("error.archive_xz_unavailable")),
                                           std::make_exception_ptr(Exception(loaderError)));
    const int result = library_->easyEncoder(&d_->stream, preset, kCheckCrc64);
    if (result != 0)
        throw ArchiveIoException(Loc::tr(QStringLiteral("error.archive_xz_code"),
                                         {{QStringLiteral("call"), QStringLiteral("lzma_easy_encoder")},
                                          {QStringLiteral("code"), QString::number(int(result))}}));
    // Set after the encoder has started, so release() ends nothing that was not begun.
    d_->encoderLive = true;
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

XzOutputStream::~XzOutputStream() {
    release();
}

void XzOutputStream::release() {
    if (d_->encoderLive) {
        library_->end(&d_->stream);
        d_->encoderLive = false;
    }
}

// The whole buffer is offered afresh, so what is missing from avail_out was produced by this call:
// 60000 left means 5536 bytes to write. They are written before the result is examined, because
// the step that reports the stream's end (1) can also deliver its last bytes.
void XzOutputStream::code(int action) {
    d_->stream.next_out = reinterpret_cast<uint8_t*>(d_->buffer.data());
    d_->stream.avail_out = kBufferSize;
    const int result = library_->code(&d_->stream, action);
    const qint64 produced = kBufferSize - static_cast<qint64>(d_->stream.avail_out);
    if (produced > 0 && output_->write(d_->buffer.constData(), produced) != produced)
        throw ArchiveIoException(output_->errorString());
    if (result == 1)
        finished_ = true;
    else if (result != 0)
        throw ArchiveIoException(Loc::tr(QStringLiteral("error.archive_xz_code"),
                                         {{QStringLiteral("call"), QStringLiteral("lzma_code")},
                                          {QStringLiteral("code"), QString::number(int(result))}}));
}

qint64 XzOutputStream::writeData(const char* data, qint64 maxSize) {
    if (disposed_) {
        setErrorString(QStringLiteral("Cannot access a closed xz stream."));
        return -1;
    }
    if (maxSize <= 0)
        return 0;
    d_->stream.next_in = reinterpret_cast<const uint8_t*>(data);
    d_->stream.avail_in = static_cast<size_t>(maxSize);
    try {
        // No input left means the encoder has taken it, not that it has reached the output;
        // close() brings out the rest.
        while (d_->stream.avail_in > 0)
            code(kRun);
    } catch (const Exception& error) {
        // The caller's block is valid just for this call, so the stream must not go on pointing
        // into it.
        d_->stream.next_in = nullptr;
        d_->stream.avail_in = 0;
        setErrorString(error.message());
        return -1;
    }
    d_->stream.next_in = nullptr;
    return maxSize;
}

qint64 XzOutputStream::readData(char*, qint64) {
    setErrorString(QStringLiteral("The xz stream is write-only."));
    return -1;
}

bool XzOutputStream::flush() {
    if (auto* file = qobject_cast<QFileDevice*>(output_))
        return file->flush();
    return true;
}

void XzOutputStream::close() {
    if (disposed_)
        return;
    // Set first, so that a repeated close() does nothing even when this one throws.
    disposed_ = true;
    std::exception_ptr failure;
    try {
        while (!finished_)
            code(kFinish);
        flush();
    } catch (...) {
        // Held back until the encoder is released and both devices are closed, then rethrown.
        failure = std::current_exception();
    }
    release();
    output_->close();
    QIODevice::close();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qb
