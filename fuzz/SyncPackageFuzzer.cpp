// Feeds arbitrary input to the readers of settings packages: the .qbsync header check
// and the package parser. Any defect must come out as a SyncFileException, never as a
// crash; a package that parses must write a text that parses to the same entries.

#include "FuzzSupport.h"

#include "core/sync/SyncFileException.h"
#include "core/sync/SyncFiles.h"
#include "core/sync/SyncPackage.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const int iterations = SyncFiles::checkHeader(fuzz::bytesOf(data, size));
        require(iterations >= SyncFiles::minIterations && iterations <= SyncFiles::maxIterations);
    } catch (const SyncFileException&) {
    }
    SyncPackage package;
    try {
        package = SyncPackage::parse(fuzz::textOf(data, size));
    } catch (const SyncFileException&) {
        return 0;
    }
    const SyncPackage reread = SyncPackage::parse(package.toToml());
    require(reread.entries.size() == package.entries.size());
    for (qsizetype i = 0; i < package.entries.size(); ++i) {
        require(reread.entries[i].key == package.entries[i].key);
        require(reread.entries[i].deleted == package.entries[i].deleted);
        require(reread.entries[i].version.time == package.entries[i].version.time);
    }
    require(reread.categories == package.categories);
    return 0;
}
