#pragma once

#include "app/services/SystemInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace qb {

// The macOS system-information source. Its rules (decoding kernel values, the
// release-name table, core kinds, the used-memory sum, swap and boot time) are plain
// code over the system calls it is given, so they run and are tested everywhere; only
// the calls themselves (sysctl, Mach host statistics, the I/O registry, the process
// information) are compiled on macOS, and elsewhere the default calls find nothing.
// The macOS details of a description, and the macOS values of a usage, are taken all
// together or not at all: an expected failure among them leaves the base record.
class SystemInfoReader final : public ISystemInfoSource {
public:
    // The page counts of the kernel's 64-bit virtual-memory statistics that matter here.
    struct VmCounts {
        quint32 internalPageCount = 0;
        quint32 purgeableCount = 0;
        quint32 wireCount = 0;
        quint32 compressorPageCount = 0;
    };

    struct Calls {
        // Raw bytes of a kernel value by name; none when the system has none.
        std::function<std::optional<QByteArray>(const QByteArray& name)> sysctl;
        // Raw bytes of the device tree's "product-name", at most 1024.
        std::function<std::optional<QByteArray>()> productName;
        std::function<std::optional<VmCounts>()> hostStatistics;
        // Resident memory of this process.
        std::function<std::optional<qint64>()> processMemory;
        std::function<std::optional<DiskSpaceInfo>(const QString& path)> diskSpace;
        std::function<QDateTime()> nowUtc;
    };

    // The system's own calls.
    SystemInfoReader();
    // Missing calls find nothing.
    explicit SystemInfoReader(Calls calls);

    SystemDescription describe() override;
    SystemUsage readUsage() override;

    static constexpr qsizetype maximumValueSize = 4096;
    static std::optional<qint64> sysctlNumber(const std::optional<QByteArray>& value);
    static std::optional<int> toCount(std::optional<qint64> number);
    static std::optional<QString> cString(const QByteArray& bytes);
    static std::optional<QString> clean(const std::optional<QString>& text);
    static std::optional<QString> joinNonEmpty(const std::optional<QString>& first,
                                               const std::optional<QString>& second);
    static std::optional<QString> macModel(const std::optional<QString>& productName,
                                           const std::optional<QString>& modelIdentifier);
    static std::optional<QString> macOsName(const std::optional<QString>& version,
                                            const std::optional<QString>& build);
    static QString coreKind(const QString& name);
    static std::optional<qint64> macUsedMemory(const std::optional<VmCounts>& counts,
                                               std::optional<qint64> pageSize);
    // The failures the reader absorbs: system library or entry point missing, I/O,
    // access, format, overflow, argument and invalid or unsupported operations.
    static bool isExpected(const std::exception_ptr& failure);

private:
    std::optional<QByteArray> sysctl(const char* name) const;
    std::optional<QString> sysctlText(const char* name) const;
    std::optional<qint64> number(const char* name) const;
    SystemDescription baseDescription() const;
    QList<CoreCluster> macCoreClusters() const;

    Calls calls_;
};

} // namespace qb
