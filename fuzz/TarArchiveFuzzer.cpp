// Feeds arbitrary first bytes to the tar compression detection, then extracts them as
// a tar of any compression the way the program does (libarchive, our extraction
// target). Both detection entry points must agree, the device must be back at its
// start afterwards, an answer other than None must come from the format's own magic
// bytes, and extraction must not write outside its target or make a symbolic link.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/ArchiveStreams.h"

#include <QBuffer>

using namespace qb;
using qb::fuzz::require;

namespace {

const ArchiveFormat& tarFormat() {
    static const ArchiveFormat format = [] {
        for (const ArchiveFormat& candidate : ArchiveFormats::all())
            if (candidate.isTar() && candidate.compression == ArchiveCompression::None)
                return candidate;
        __builtin_trap();
    }();
    return format;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = fuzz::bytesOf(data, size);
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const ArchiveCompression fromDevice = ArchiveStreams::detectTarCompression(device);
    require(device.pos() == 0);
    const ArchiveCompression fromHead = ArchiveStreams::detectTarCompression(bytes.left(6));
    require(fromDevice == fromHead);
    require(ArchiveStreams::detectTarCompression(bytes) == fromHead);
    switch (fromHead) {
    case ArchiveCompression::GZip:
        require(bytes.startsWith("\x1F\x8B"));
        break;
    case ArchiveCompression::BZip2:
        require(bytes.startsWith("BZh"));
        break;
    case ArchiveCompression::Xz:
        require(bytes.startsWith(QByteArray("\xFD"
                                            "7zXZ\0",
                                            6)));
        break;
    case ArchiveCompression::None:
        break;
    default:
        require(false);
    }

    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    scratch.reset(bytes);
    CancellationSource source;
    ArchiveExtractionOptions options;
    options.minimumFreeBytes = scratch.reserveAllowing(64 << 20);
    options.progress = [&source](const BytesProgress& progress) {
        if (progress.transferred > (16 << 20))
            source.cancel();
    };
    try {
        ArchiveExtractor::extract(tarFormat(), QString::fromLocal8Bit(scratch.inputPath()),
                                  QString::fromLocal8Bit(scratch.targetPath()), QStringLiteral("fuzz.tar"),
                                  std::nullopt, source.token(), options);
    } catch (const Exception&) {
    }
    scratch.requireConfined();
    return 0;
}
