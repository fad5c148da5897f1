#pragma once

#include <memory>

namespace qb {

class IProcessRunner;
class IVolumeFormatter;

class VolumeFormatters {
public:
    // diskutil on macOS, UDisks2 on Linux; a new system runner when none is given.
    static std::shared_ptr<IVolumeFormatter> createDefault(std::shared_ptr<IProcessRunner> runner = {});
};

} // namespace qb
