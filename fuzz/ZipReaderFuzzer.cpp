// Feeds arbitrary files to our zip reader: the end records (plain and Zip64), the
// central directory with its extra fields (Zip64 sizes, WinZip AES headers), the local
// headers, and the data behind them, stored, deflated, ZipCrypto or AES encrypted.
// Every entry is decoded without a key and with a guessed password, and the whole
// archive is extracted into a scratch folder, which must not be left: nothing may be
// written outside the target, and no symbolic link may be made. The archive is a file
// in memory (a memfd the reader opens by its /proc path) and the scratch folder a
// private tmpfs where the process may mount one, so no input touches the disk.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/archives/EncryptedZipReader.h"

#include <QIODevice>
#include <QLocale>

#include <sys/mman.h>

using namespace qb;
using qb::fuzz::require;

namespace {

// Takes up to a limit and then refuses, as a full disk would, so that a small input
// that inflates without end still ends quickly.
class BoundedSink : public QIODevice {
public:
    BoundedSink() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        if (taken_ + size > (4 << 20))
            return -1;
        taken_ += size;
        return size;
    }

private:
    qint64 taken_ = 0;
};

// The input as a file that lives in memory only.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz.zip", MFD_CLOEXEC)) {
        require(fd_ >= 0);
        path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
    }
    const QString& hold(const uint8_t* data, size_t size) {
        require(::ftruncate(fd_, off_t(size)) == 0);
        for (size_t done = 0; done < size;) {
            const ssize_t wrote = ::pwrite(fd_, data + done, size - done, off_t(done));
            require(wrote > 0);
            done += size_t(wrote);
        }
        return path_;
    }

private:
    int fd_;
    QString path_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    const QString& path = file.hold(data, size);
    static const ZipEntryNameEncoding encoding = ZipEntryNameEncoding::forCulture(QLocale::c());
    std::unique_ptr<EncryptedZipReader> reader;
    try {
        reader = EncryptedZipReader::open(path, QStringLiteral("fuzz.zip"), encoding);
    } catch (const Exception&) {
        return 0;
    }
    for (const EncryptedZipReader::Entry& entry : reader->entries()) {
        require(entry.compressedSize >= 0 && entry.size >= 0 && entry.offset >= 0);
        entry.modified();
        if (const auto mode = entry.unixMode())
            require(*mode <= 0777);
    }
    reader->method();
    std::optional<ZipEncryptionKey> key;
    try {
        key = reader->tryPassword(QStringLiteral("secret"));
    } catch (const Exception&) {
    }
    const QByteArray guess = QByteArrayLiteral("secret");
    int decoded = 0;
    for (const EncryptedZipReader::Entry& entry : reader->entries()) {
        if (++decoded > 16)
            break;
        for (const QByteArray* password : {static_cast<const QByteArray*>(nullptr), &guess}) {
            BoundedSink sink;
            try {
                reader->readContent(entry, password, sink);
            } catch (const Exception&) {
            }
        }
    }
    // Entries may all point at the same deflated data: the disk would hold a bomb up
    // to the free-space reserve, which is no news, so the run stops at 16 MiB.
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    scratch.clear();
    CancellationSource source;
    ArchiveExtractionOptions options;
    options.minimumFreeBytes = scratch.reserveAllowing(64 << 20);
    options.progress = [&source](const BytesProgress& progress) {
        if (progress.transferred > (16 << 20))
            source.cancel();
    };
    try {
        reader->extractTo(QString::fromLocal8Bit(scratch.targetPath()), key, source.token(), options);
    } catch (const Exception&) {
    }
    scratch.requireConfined();
    return 0;
}
