#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace qb {

// liblzma, loaded at run time so that the program starts without it: only writing
// .tar.xz needs it. The four entry points the xz writer and the about box use.
struct LibLzma {
    using EasyEncoder = int (*)(void* stream, uint32_t preset, int check);
    using Code = int (*)(void* stream, int action);
    using End = void (*)(void* stream);
    using VersionString = const char* (*)();

    EasyEncoder easyEncoder = nullptr;
    Code code = nullptr;
    End end = nullptr;
    VersionString versionString = nullptr;

    // The loaded library, or nullptr with the loader's message in error. Loaded once
    // per file name and kept for the life of the process.
    static const LibLzma* load(QString* error = nullptr);
    // The file name dlopen is given; tests name a missing one to see the absent case.
    static void setLibraryFileName(const QByteArray& fileName);
    static QByteArray libraryFileName();
};

// The version of liblzma for the about box, or nothing when it cannot be loaded.
class LibLzmaInfo {
public:
    static std::optional<QString> versionString();
};

} // namespace qb
