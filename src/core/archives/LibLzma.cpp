/*
 * Loads liblzma with dlopen on first use and hands out four of its functions as a table of
 * pointers. load looks the current file name up in a cache and runs loadFrom only on a miss; a
 * failure is cached too, so later calls get the same message without a new attempt. One mutex
 * guards both the name and the cache.
 */
#include "core/archives/LibLzma.h"

#include <QHash>
#include <dlfcn.h>
#include <mutex>

namespace qb {

namespace {

std::mutex& loaderMutex() {
    static std::mutex m;
    return m;
}

QByteArray& fileNameSetting() {
    static QByteArray name = QByteArrayLiteral("liblzma.so.5");
    return name;
}

struct Loaded {
    LibLzma library;
    QString error;
    bool ok = false;
};

Loaded loadFrom(const QByteArray& fileName) {
    Loaded result;
    // Clears any older error, so that the message read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(fileName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        result.error = message ? QString::fromLocal8Bit(message) : QStringLiteral("dlopen failed");
        return result;
    }
    // Keeps only the first missing name in the error; one missing function is enough to make the
    // whole library count as not loaded.
    auto symbol = [&](const char* name) -> void* {
        void* address = dlsym(handle, name);
        if (!address && result.error.isEmpty())
            result.error =
                QStringLiteral("%1: missing %2").arg(QString::fromLocal8Bit(fileName), QLatin1String(name));
        return address;
    };
    result.library.easyEncoder = reinterpret_cast<LibLzma::EasyEncoder>(symbol("lzma_easy_encoder"));
    result.library.code = reinterpret_cast<LibLzma::Code>(symbol("lzma_code"));
    result.library.end = reinterpret_cast<LibLzma::End>(symbol("lzma_end"));
    result.library.versionString = reinterpret_cast<LibLzma::VersionString>(symbol("lzma_version_string"));
    result.ok = result.error.isEmpty();
    // The handle stays open: the process keeps the library once it has it.
    return result;
}

} // namespace

const LibLzma* LibLzma::load(QString* error) {
    std::lock_guard lock(loaderMutex());
    static QHash<QByteArray, Loaded*> cache;
    const QByteArray name = fileNameSetting();
    // Each entry is allocated on its own and never freed, so a returned pointer stays valid when
    // the hash grows or another file name is set.
    Loaded*& entry = cache[name];
    if (!entry)
        entry = new Loaded(loadFrom(name));
    if (!entry->ok) {
        if (error)
            *error = entry->error;
        return nullptr;
    }
    return &entry->library;
}

void LibLzma::setLibraryFileName(const QByteArray& fileName) {
    std::lock_guard lock(loaderMutex());
    fileNameSetting() = fileName;
}

QByteArray LibLzma::libraryFileName() {
    std::lock_guard lock(loaderMutex());
    return fileNameSetting();
}

std::optional<QString> LibLzmaInfo::versionString() {
    const LibLzma* library = LibLzma::load();
    if (!library)
        return std::nullopt;
    return QString::fromLatin1(library->versionString());
}

} // namespace qb
