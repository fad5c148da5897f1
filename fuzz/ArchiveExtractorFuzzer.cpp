// Extracts arbitrary files the way the program does when their name says gz, bz2, xz
// or 7z: a single compressed file through libarchive's raw reader behind the filter of
// that name, a 7z archive through its 7z reader, both writing through our extraction
// target. Content with the magic bytes of one of them goes to that one; the rest goes
// to one picked by its length, since a name can lie about the content. Extraction must
// not write outside its target or make a symbolic link, and a single file that
// extracts leaves exactly one file: the archive's name without its extension.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFormats.h"

#include <dirent.h>

using namespace qb;
using qb::fuzz::require;

namespace {

struct Case {
    ArchiveFormat format;
    QString displayName;
};

const QList<Case>& cases() {
    static const QList<Case> all = [] {
        const auto find = [](const char* key) {
            for (const ArchiveFormat& format : ArchiveFormats::all())
                if (format.key == QLatin1String(key))
                    return format;
            __builtin_trap();
        };
        return QList<Case>{{find("gzip"), QStringLiteral("notes.txt.gz")},
                           {find("bzip2"), QStringLiteral("notes.txt.bz2")},
                           {find("xz"), QStringLiteral("notes.txt.xz")},
                           {find("sevenzip"), QStringLiteral("photos.7z")}};
    }();
    return all;
}

const Case& caseFor(const QByteArray& bytes) {
    static const QByteArray magic[] = {QByteArray::fromHex("1f8b"), QByteArray("BZh"),
                                       QByteArray::fromHex("fd377a585a00"),
                                       QByteArray::fromHex("377abcaf271c")};
    for (qsizetype i = 0; i < 4; ++i)
        if (bytes.startsWith(magic[i]))
            return cases()[i];
    return cases()[bytes.size() % 4];
}

// The names directly below the target.
QList<QByteArray> namesBelow(const QByteArray& folder) {
    QList<QByteArray> names;
    DIR* directory = ::opendir(folder.constData());
    require(directory != nullptr);
    while (const dirent* found = ::readdir(directory)) {
        const QByteArray name(found->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(directory);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    fuzz::Scratch::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    fuzz::Scratch& scratch = fuzz::Scratch::instance();
    const Case& each = caseFor(bytes);
    scratch.reset(bytes);
    CancellationSource source;
    ArchiveExtractionOptions options;
    options.minimumFreeBytes = scratch.reserveAllowing(64 << 20);
    options.progress = [&source](const BytesProgress& progress) {
        if (progress.transferred > (16 << 20))
            source.cancel();
    };
    bool extracted = false;
    try {
        ArchiveExtractor::extract(each.format, QString::fromLocal8Bit(scratch.inputPath()),
                                  QString::fromLocal8Bit(scratch.targetPath()), each.displayName,
                                  std::nullopt, source.token(), options);
        extracted = true;
    } catch (const Exception&) {
    }
    scratch.requireConfined();
    if (extracted && each.format.isSingleFile())
        require(namesBelow(scratch.targetPath()) == QList<QByteArray>{"notes.txt"});
    return 0;
}
