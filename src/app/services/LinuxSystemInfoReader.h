#pragma once

#include "app/services/SystemInfo.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace qb {

// The system-information source of Linux: /proc for memory, swap, uptime, the
// processor and the program's own memory; sysfs for the core topology, hybrid core
// kinds, cpufreq and the DMI model; os-release for the system's name. describe() reads
// a few dozen small files once per window; readUsage() runs every 2 s per open window
// and reads three /proc files and one statvfs, nothing else.
class LinuxSystemInfoReader final : public ISystemInfoSource {
public:
    // Every /proc, /sys and /etc path is read below root, so tests can give a tree of
    // their own; the system disk is always "/".
    explicit LinuxSystemInfoReader(QString root = QStringLiteral("/"));

    SystemDescription describe() override;
    SystemUsage readUsage() override;

    // "MemTotal:  16 kB" lines: the values in bytes by name.
    static QMap<QByteArray, qint64> parseMeminfo(const QByteArray& text);
    // PRETTY_NAME of an os-release file, unquoted; none when missing or blank.
    static std::optional<QString> parsePrettyName(const QByteArray& text);
    // "0-3,8,10-11": the listed CPU numbers; malformed pieces are skipped.
    static QList<int> parseCpuList(const QByteArray& text);
    // The first "model name" (or, on ARM, "Hardware"/"cpu model") of /proc/cpuinfo.
    static std::optional<QString> parseProcessorName(const QByteArray& text);
    static Architecture architectureOf(const QString& qtArchitecture);

private:
    QByteArray read(const char* path) const;
    std::optional<QString> model() const;
    std::optional<int> physicalCores(const QList<int>& cpus) const;
    QList<int> presentCpus() const;
    QList<CoreCluster> coreClusters() const;
    std::optional<int> frequencyMHz(const QList<int>& cpus) const;

    QByteArray root_;
};

} // namespace qb
