/*
 * Turns the system-information records into one-line text of the form "Type { Name = value, ...
 * }", with absent values written as null and flags as True or False. SystemDescription builds on
 * the other helpers: each core cluster prints itself, and both architectures go through
 * architectureName. Nothing here reads the machine or changes a record.
 */
#include "app/services/SystemInfo.h"

#include <QStringList>

namespace qb {

namespace {

// Takes texts and numbers. The branch is picked at compile time, so QString::number is never
// instantiated for a QString, which it could not take.
template <typename T> QString optionalText(const std::optional<T>& value) {
    if (!value)
        return QStringLiteral("null");
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else
        return QString::number(*value);
}

} // namespace

QString CoreCluster::toString() const {
    return QStringLiteral("CoreCluster { Kind = %1, Count = %2 }").arg(kind).arg(count);
}

QString DisplayInfo::toString() const {
    // Scaling uses the default number format, so 1.0 prints as 1 and 1.5 as 1.5.
    return QStringLiteral("DisplayInfo { Name = %1, Width = %2, Height = %3, Scaling = %4, IsPrimary = %5 }")
        .arg(optionalText(name))
        .arg(width)
        .arg(height)
        .arg(scaling)
        .arg(isPrimary ? QStringLiteral("True") : QStringLiteral("False"));
}

QString architectureName(Architecture architecture) {
    switch (architecture) {
    case Architecture::X86:
        return QStringLiteral("X86");
    case Architecture::X64:
        return QStringLiteral("X64");
    case Architecture::Arm:
        return QStringLiteral("Arm");
    case Architecture::Arm64:
        return QStringLiteral("Arm64");
    case Architecture::Wasm:
        return QStringLiteral("Wasm");
    case Architecture::S390x:
        return QStringLiteral("S390x");
    case Architecture::LoongArch64:
        return QStringLiteral("LoongArch64");
    case Architecture::Armv6:
        return QStringLiteral("Armv6");
    case Architecture::Ppc64le:
        return QStringLiteral("Ppc64le");
    case Architecture::RiscV64:
        return QStringLiteral("RiscV64");
    }
    // A value outside the named ones still gets a text, its number: 12 gives "12".
    return QString::number(static_cast<int>(architecture));
}

QString SystemDescription::toString() const {
    QStringList clusters;
    for (const CoreCluster& cluster : coreClusters)
        clusters.append(cluster.toString());
    // Each arg call fills the lowest-numbered markers still open, so the calls must keep the
    // marker order: the first takes %1 to %9, the next %10 and %11, then one %12, and the last %13
    // to %17.
    return QStringLiteral("SystemDescription { ComputerName = %1, Model = %2, UserName = %3, OsName = %4, "
                          "Kernel = %5, Desktop = %6, OsArchitecture = %7, ProcessArchitecture = %8, "
                          "ProcessorName = %9, PhysicalCores = %10, CoreClusters = [%11], "
                          "LogicalProcessors = %12, FrequencyMHz = %13, TotalMemory = %14, "
                          "RuntimeVersion = %15, IsPrecompiled = %16, SystemDrive = %17 }")
        .arg(optionalText(computerName), optionalText(model), userName, optionalText(osName),
             optionalText(kernel), optionalText(desktop), architectureName(osArchitecture),
             architectureName(processArchitecture), optionalText(processorName))
        .arg(optionalText(physicalCores), clusters.join(QStringLiteral(", ")))
        .arg(logicalProcessors)
        .arg(optionalText(frequencyMHz), optionalText(totalMemory), runtimeVersion,
             isPrecompiled ? QStringLiteral("True") : QStringLiteral("False"), systemDrive);
}

QString SystemUsage::toString() const {
    // optionalText cannot format a duration, so the millisecond count is handed on instead; an
    // absent uptime stays absent and prints as "null ms".
    const std::optional<qint64> uptimeMs = uptime ? std::optional<qint64>(uptime->count()) : std::nullopt;
    return QStringLiteral(
               "SystemUsage { AvailableMemory = %1, SwapTotal = %2, SwapUsed = %3, Uptime = %4 ms, "
               "ProcessMemory = %5, SystemDisk = %6 }")
        .arg(optionalText(availableMemory), optionalText(swapTotal), optionalText(swapUsed),
             optionalText(uptimeMs), optionalText(processMemory),
             systemDisk ? systemDisk->toString() : QStringLiteral("null"));
}

} // namespace qb
