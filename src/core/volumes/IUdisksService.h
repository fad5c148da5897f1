#pragma once

#include <QString>
#include <optional>

namespace qb {

// What the Linux formatter needs of the UDisks2 disk service; D-Bus in the program, a
// fake in tests.
class IUdisksService {
public:
    virtual ~IUdisksService() = default;

    // Whether the service can create the file system type; none when it does not answer.
    virtual std::optional<bool> canFormat(const QString& type) = 0;
    // Unmounts the device when mounted, then writes the file system with the label.
    // Throws VolumeFormatException with the service's message. Not cancellable.
    virtual void format(const QString& device, const QString& type, const QString& label) = 0;
};

} // namespace qb
