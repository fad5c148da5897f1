// Feeds arbitrary text as the output of the disk tools to their readers: diskutil's
// property lists (PlistDict) and lsblk's JSON device tree with the erase inspection
// built on it. A mounted volume's label, a disk's serial and a property list's strings
// are chosen by whoever made the medium, so they are outside data. Besides crashes and
// sanitizer findings: an accepted volume is a writable partition of a writable external
// disk that holds no part of the system, and its identity has eight fields.

#include "FuzzSupport.h"

#include "core/volumes/LsblkOutput.h"
#include "core/volumes/PlistDict.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::textOf(data, size);

    if (const auto dict = PlistDict::parseRoot(text)) {
        for (const QString& key : {QStringLiteral("DeviceIdentifier"), QStringLiteral("Size"),
                                   QStringLiteral("WholeDisk"), QStringLiteral("Containers")}) {
            dict->text(key);
            dict->boolean(key);
            dict->number(key);
            dict->strings(key);
            for (const PlistDict& inner : dict->objects(key))
                inner.contains(key);
        }
    }
    for (const PlistDict& entry : PlistDict::parseRootArray(text))
        entry.number(QStringLiteral("MinimumSize"));

    const auto devices = LsblkOutput::parse(text);
    if (!devices)
        return 0;
    const auto boot = LsblkOutput::bootDisks(*devices);
    for (const LsblkDevice& device : *devices) {
        for (const QString& point : device.mountPoints) {
            const auto volume = LsblkOutput::inspect(*devices, point);
            if (!volume)
                continue;
            require(boot.has_value() && !boot->contains(volume->disk.name));
            require(volume->partition.type == QLatin1String("part") && !volume->partition.readOnly);
            require(volume->disk.type == QLatin1String("disk") && !volume->disk.readOnly);
            require(LsblkOutput::isExternalDisk(volume->disk));
            require(volume->identity().split(QChar(0x1F)).size() == 8);
        }
    }
    return 0;
}
