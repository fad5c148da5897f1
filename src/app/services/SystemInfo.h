#pragma once

#include "core/drives/DiskSpaceInfo.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace qb {

// What the system-information window shows. A value the machine does not offer is
// absent, never zero: the window leaves out a row without a value.

// One group of physical cores of the same kind.
struct CoreCluster {
    // "performance", "efficiency", "super", or the system's own name for the kind.
    QString kind;
    int count = 1;

    QString toString() const;
    bool operator==(const CoreCluster&) const = default;
};

// One display as the window found it.
struct DisplayInfo {
    std::optional<QString> name;
    int width = 0;
    int height = 0;
    // 1.0 is 100 %.
    double scaling = 1.0;
    bool isPrimary = false;

    QString toString() const;
    bool operator==(const DisplayInfo&) const = default;
};

enum class Architecture {
    X86 = 0,
    X64 = 1,
    Arm = 2,
    Arm64 = 3,
    Wasm = 4,
    S390x = 5,
    LoongArch64 = 6,
    Armv6 = 7,
    Ppc64le = 8,
    RiscV64 = 9
};

// The enumeration name, e.g. "Arm64".
QString architectureName(Architecture architecture);

// Read once when the window is asked for.
struct SystemDescription {
    std::optional<QString> computerName;
    std::optional<QString> model;
    QString userName;
    std::optional<QString> osName;
    std::optional<QString> kernel;
    std::optional<QString> desktop;
    // The machine's own architecture, also when the program runs translated.
    Architecture osArchitecture = Architecture::X64;
    // The one the program is built for.
    Architecture processArchitecture = Architecture::X64;
    std::optional<QString> processorName;
    std::optional<int> physicalCores;
    QList<CoreCluster> coreClusters;
    int logicalProcessors = 0;
    std::optional<int> frequencyMHz;
    std::optional<qint64> totalMemory;
    QString runtimeVersion;
    bool isPrecompiled = true;
    QString systemDrive;

    QString toString() const;
    bool operator==(const SystemDescription&) const = default;
};

// Read when the window opens and again on every refresh.
struct SystemUsage {
    std::optional<qint64> availableMemory;
    std::optional<qint64> swapTotal;
    std::optional<qint64> swapUsed;
    std::optional<std::chrono::milliseconds> uptime;
    std::optional<qint64> processMemory;
    std::optional<DiskSpaceInfo> systemDisk;

    QString toString() const;
    bool operator==(const SystemUsage&) const = default;
};

// Where the system-information view model reads from. Both calls may block for a few
// milliseconds and run on a worker thread; what cannot be read comes back absent.
class ISystemInfoSource {
public:
    virtual ~ISystemInfoSource() = default;
    virtual SystemDescription describe() = 0;
    virtual SystemUsage readUsage() = 0;
};

} // namespace qb
