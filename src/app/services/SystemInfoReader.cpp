/*
 * Gathers the facts about the machine and its current memory, swap, disk and uptime by asking the
 * functions in calls_ and decoding the raw bytes they return. The default constructor fills calls_
 * with the real system functions; the other takes them from the caller, and an empty function
 * counts as a value not found. Kernel values pass through sysctl(), which bounds their size, and
 * then through the number or text decoders. describe() and readUsage() each build a base record
 * first, fill a copy of it inside a try block, and return the untouched base when isExpected()
 * accepts the failure.
 */
#include "app/services/SystemInfoReader.h"

#include "app/services/LinuxSystemInfoReader.h"
#include "core/Exception.h"
#include "core/drives/DiskSpaceProbe.h"
#include "core/platform/ComputerName.h"

#include <QHash>
#include <QSysInfo>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_MACOS
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <libproc.h>
#include <mach/mach.h>
#include <sys/sysctl.h>
#endif

namespace qb {

namespace {

// Reads eight bytes in the machine's own byte order; memcpy is used because the offset need not be
// aligned for a qint64. Bytes that end before offset + 8 give no value, so offset 16 needs at
// least 24 bytes.
std::optional<qint64> readInt64(const QByteArray& bytes, qsizetype offset) {
    if (bytes.size() < offset + 8)
        return std::nullopt;
    qint64 value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

#ifdef Q_OS_MACOS
// One process-wide host port, taken on first use.
struct MacHost {
    static mach_port_t port() {
        // mach_host_self() hands out a send right on each call, so the port is kept instead of
        // gathering another right at every reading.
        static const mach_port_t host = mach_host_self();
        return host;
    }
};

// Asks twice: first without a buffer to learn the size, then for the bytes. A value that is empty
// or above maximumValueSize is refused before a buffer is allocated for it.
std::optional<QByteArray> macSysctl(const QByteArray& name) {
    size_t size = 0;
    if (sysctlbyname(name.constData(), nullptr, &size, nullptr, 0) != 0 || size == 0 ||
        size > static_cast<size_t>(SystemInfoReader::maximumValueSize))
        return std::nullopt;
    QByteArray buffer(static_cast<qsizetype>(size), '\0');
    size_t got = size;
    if (sysctlbyname(name.constData(), buffer.data(), &got, nullptr, 0) != 0)
        return std::nullopt;
    // The value can shrink between the two calls. The unused zero bytes must go, since
    // sysctlNumber() judges a value by its length.
    if (got != size)
        buffer.truncate(static_cast<qsizetype>(got));
    return buffer;
}

// The entry, the key and the property are owned here and are released on the way out. The bytes
// are copied into the result first, because the CFData's memory goes with the property.
std::optional<QByteArray> macProductName() {
    io_registry_entry_t entry = IORegistryEntryFromPath(0, "IODeviceTree:/product");
    if (!entry)
        return std::nullopt;
    std::optional<QByteArray> result;
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, "product-name", kCFStringEncodingUTF8);
    CFTypeRef property = key ? IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0) : nullptr;
    if (property && CFGetTypeID(property) == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(property);
        const CFIndex length = std::min<CFIndex>(CFDataGetLength(data), 1024);
        result =
            QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<qsizetype>(length));
    }
    if (property)
        CFRelease(property);
    if (key)
        CFRelease(key);
    IOObjectRelease(entry);
    return result;
}

std::optional<SystemInfoReader::VmCounts> macHostStatistics() {
    vm_statistics64_data_t info{};
    // count goes in as the room available and comes back as what the kernel filled in. A smaller
    // count would leave trailing fields at zero, so it is treated as a failure.
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    if (host_statistics64(MacHost::port(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&info), &count) !=
            KERN_SUCCESS ||
        count < HOST_VM_INFO64_COUNT)
        return std::nullopt;
    return SystemInfoReader::VmCounts{info.internal_page_count, info.purgeable_count, info.wire_count,
                                      info.compressor_page_count};
}

std::optional<qint64> macProcessMemory() {
    proc_taskinfo info{};
    // proc_pidinfo returns the number of bytes written, so only the full structure size counts as
    // success.
    if (proc_pidinfo(getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info))
        return std::nullopt;
    return static_cast<qint64>(info.pti_resident_size);
}
#endif

} // namespace

SystemInfoReader::SystemInfoReader() {
#ifdef Q_OS_MACOS
    calls_.sysctl = macSysctl;
    calls_.productName = macProductName;
    calls_.hostStatistics = macHostStatistics;
    calls_.processMemory = macProcessMemory;
#endif
    calls_.diskSpace = [](const QString& path) { return DiskSpaceProbe::query(path); };
    calls_.nowUtc = [] { return QDateTime::currentDateTimeUtc(); };
}

SystemInfoReader::SystemInfoReader(Calls calls) : calls_(std::move(calls)) {}

// Checks the size again so that functions supplied by a caller are held to the same bounds as
// macSysctl: 1 to 4096 bytes.
std::optional<QByteArray> SystemInfoReader::sysctl(const char* name) const {
    if (!calls_.sysctl)
        return std::nullopt;
    std::optional<QByteArray> value = calls_.sysctl(QByteArray(name));
    if (!value || value->isEmpty() || value->size() > maximumValueSize)
        return std::nullopt;
    return value;
}

std::optional<QString> SystemInfoReader::sysctlText(const char* name) const {
    const std::optional<QByteArray> value = sysctl(name);
    return value ? cString(*value) : std::nullopt;
}

std::optional<qint64> SystemInfoReader::number(const char* name) const {
    return sysctlNumber(sysctl(name));
}

// The length decides the type: 4 bytes are a signed 32-bit number, which is widened, 8 bytes a
// 64-bit one, and any other length gives no value.
std::optional<qint64> SystemInfoReader::sysctlNumber(const std::optional<QByteArray>& value) {
    if (!value)
        return std::nullopt;
    if (value->size() == 4) {
        qint32 number = 0;
        std::memcpy(&number, value->constData(), sizeof number);
        return number;
    }
    if (value->size() == 8)
        return readInt64(*value, 0);
    return std::nullopt;
}

// Accepts 1 to 2147483647. Zero, negative and larger numbers become absent, so the cast cannot
// overflow.
std::optional<int> SystemInfoReader::toCount(std::optional<qint64> number) {
    if (!number || *number < 1 || *number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<QString> SystemInfoReader::cString(const QByteArray& bytes) {
    // Everything from the first zero byte on is dropped; bytes without a zero are used whole.
    const qsizetype zero = bytes.indexOf('\0');
    return clean(QString::fromUtf8(zero >= 0 ? bytes.left(zero) : bytes));
}

std::optional<QString> SystemInfoReader::clean(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    QString spaced = *text;
    // simplified() does not count U+0000 as white space, so zeros become spaces first: a zero
    // between "Apple" and "M1" ends as one space.
    spaced.replace(QChar(0), QLatin1Char(' '));
    const QString joined = spaced.simplified();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

std::optional<QString> SystemInfoReader::joinNonEmpty(const std::optional<QString>& first,
                                                      const std::optional<QString>& second) {
    const std::optional<QString> a = clean(first);
    const std::optional<QString> b = clean(second);
    if (a && b)
        return *a + QLatin1Char(' ') + *b;
    // At most one of the two is present here; when neither is, b is returned as the empty
    // optional.
    return a ? a : b;
}

std::optional<QString> SystemInfoReader::macModel(const std::optional<QString>& productName,
                                                  const std::optional<QString>& modelIdentifier) {
    const std::optional<QString> a = clean(productName);
    const std::optional<QString> b = clean(modelIdentifier);
    if (a && b)
        return *a + QStringLiteral(" — ") + *b;
    return a ? a : b;
}

// Version "14.2.1" with build "23C71" gives "macOS Sonoma 14.2.1 (23C71)". A major version outside
// the table only loses the release name: "11.7" gives "macOS 11.7". Without a version the result
// is absent even if the build is known, and describe() then keeps the base name.
std::optional<QString> SystemInfoReader::macOsName(const std::optional<QString>& version,
                                                   const std::optional<QString>& build) {
    const std::optional<QString> cleanVersion = clean(version);
    if (!cleanVersion)
        return std::nullopt;
    static const QHash<QString, QString> releases{{QStringLiteral("12"), QStringLiteral("Monterey")},
                                                  {QStringLiteral("13"), QStringLiteral("Ventura")},
                                                  {QStringLiteral("14"), QStringLiteral("Sonoma")},
                                                  {QStringLiteral("15"), QStringLiteral("Sequoia")},
                                                  {QStringLiteral("26"), QStringLiteral("Tahoe")}};
    const QString major = cleanVersion->section(QLatin1Char('.'), 0, 0);
    const auto release = releases.constFind(major);
    QString name = QStringLiteral("macOS ");
    if (release != releases.constEnd())
        name += *release + QLatin1Char(' ');
    name += *cleanVersion;
    if (const std::optional<QString> cleanBuild = clean(build))
        name += QStringLiteral(" (") + *cleanBuild + QLatin1Char(')');
    return name;
}

// Lower-cases the three known kinds, so "Performance" becomes "performance"; any other name keeps
// its capitals and is just trimmed.
QString SystemInfoReader::coreKind(const QString& name) {
    const QString trimmed = name.trimmed();
    const QString lower = trimmed.toLower();
    if (lower == QLatin1String("performance") || lower == QLatin1String("efficiency") ||
        lower == QLatin1String("super"))
        return lower;
    return trimmed;
}

std::optional<qint64> SystemInfoReader::macUsedMemory(const std::optional<VmCounts>& counts,
                                                      std::optional<qint64> pageSize) {
    if (!counts || !pageSize)
        return std::nullopt;
    // The subtraction is floored at zero because unsigned counts would wrap, and the sum is done
    // in 64 bits. With 1000 internal, 200 purgeable, 300 wired and 100 compressor pages it is 1200
    // pages, which at 16384 bytes each makes 19660800 bytes.
    const quint64 internal = counts->internalPageCount > counts->purgeableCount
                                 ? quint64(counts->internalPageCount) - counts->purgeableCount
                                 : 0;
    const quint64 pages = internal + counts->wireCount + counts->compressorPageCount;
    return static_cast<qint64>(pages) * *pageSize;
}

// Rethrows the stored exception so that the catch clauses can sort it by type, derived classes
// included. A null pointer and unlisted types such as std::bad_alloc give false, and the callers
// then pass the failure on.
bool SystemInfoReader::isExpected(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ArgumentException&) {
        return true;
    } catch (const FormatException&) {
        return true;
    } catch (const InvalidDataException&) {
        return true;
    } catch (const InvalidOperationException&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (const std::overflow_error&) {
        return true;
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    } catch (...) {
        return false;
    }
}

SystemDescription SystemInfoReader::baseDescription() const {
    SystemDescription description;
    description.computerName = clean(ComputerName::current());
    // getpwuid returns storage that a later call may overwrite, so the name is copied at once;
    // without an entry userName stays empty.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        description.userName = QString::fromUtf8(entry->pw_name);
    description.osName = QStringLiteral("macOS ") + QSysInfo::productVersion();
    description.osArchitecture = LinuxSystemInfoReader::architectureOf(QSysInfo::currentCpuArchitecture());
    description.processArchitecture = LinuxSystemInfoReader::architectureOf(QSysInfo::buildCpuArchitecture());
    description.logicalProcessors = QThread::idealThreadCount();
    description.runtimeVersion = QString::fromLatin1(qVersion());
    description.isPrecompiled = true;
    description.systemDrive = QStringLiteral("/");
    return description;
}

QList<CoreCluster> SystemInfoReader::macCoreClusters() const {
    QList<CoreCluster> clusters;
    const std::optional<qint64> levels = number("hw.nperflevels");
    if (!levels || *levels <= 1)
        return clusters;
    for (qint64 level = 0; level < *levels; ++level) {
        // Level 0 reads hw.perflevel0.physicalcpu and hw.perflevel0.name. A level without a usable
        // count or name is skipped, and the others are still listed.
        const QByteArray prefix = "hw.perflevel" + QByteArray::number(level) + '.';
        const std::optional<int> count = toCount(number((prefix + "physicalcpu").constData()));
        if (!count)
            continue;
        const std::optional<QString> name = sysctlText((prefix + "name").constData());
        if (!name)
            continue;
        clusters.append({coreKind(*name), *count});
    }
    return clusters;
}

SystemDescription SystemInfoReader::describe() {
    const SystemDescription base = baseDescription();
    try {
        SystemDescription description = base;
        std::optional<QString> product;
        if (calls_.productName) {
            if (const std::optional<QByteArray> bytes = calls_.productName())
                product = cString(bytes->left(1024));
        }
        description.model = macModel(product, sysctlText("hw.model"));
        if (std::optional<QString> name =
                macOsName(sysctlText("kern.osproductversion"), sysctlText("kern.osversion")))
            description.osName = name;
        description.kernel = joinNonEmpty(sysctlText("kern.ostype"), sysctlText("kern.osrelease"));
        description.processorName = sysctlText("machdep.cpu.brand_string");
        description.physicalCores = toCount(number("hw.physicalcpu"));
        // The thread count from baseDescription() stays in place unless the kernel gives a usable
        // number.
        if (const std::optional<int> logical = toCount(number("hw.logicalcpu")))
            description.logicalProcessors = *logical;
        description.coreClusters = macCoreClusters();
        const std::optional<qint64> frequency = number("hw.cpufrequency_max");
        // Hertz to whole megahertz, rounded down: 2600000000 becomes 2600.
        if (frequency && *frequency > 0)
            description.frequencyMHz = static_cast<int>(*frequency / 1000000);
        description.totalMemory = number("hw.memsize");
        return description;
    } catch (...) {
        if (isExpected(std::current_exception()))
            return base;
        throw;
    }
}

SystemUsage SystemInfoReader::readUsage() {
    SystemUsage base;
    // These two are read before the try block, so base already holds them when a later kernel
    // reading fails.
    base.processMemory = calls_.processMemory ? calls_.processMemory() : std::nullopt;
    base.systemDisk = calls_.diskSpace ? calls_.diskSpace(QStringLiteral("/")) : std::nullopt;
    try {
        SystemUsage usage = base;
        const std::optional<qint64> installed = number("hw.memsize");
        const std::optional<VmCounts> counts = calls_.hostStatistics ? calls_.hostStatistics() : std::nullopt;
        const std::optional<qint64> used =
            macUsedMemory(counts, counts ? number("hw.pagesize") : std::nullopt);
        // Both figures are needed; a used amount above the installed one gives 0, not a negative
        // number.
        if (installed && used)
            usage.availableMemory = std::max<qint64>(0, *installed - *used);
        const std::optional<QByteArray> swap = sysctl("vm.swapusage");
        // The value starts with three 64-bit fields, total, available and used, so used lies at
        // offset 16 and 24 bytes must be present.
        if (swap && swap->size() >= 24) {
            usage.swapTotal = readInt64(*swap, 0);
            usage.swapUsed = readInt64(*swap, 16);
        }
        const std::optional<QByteArray> boot = sysctl("kern.boottime");
        if (boot && boot->size() >= 8 && calls_.nowUtc) {
            // The value is a timeval whose first 8 bytes hold the seconds. The microseconds are
            // ignored, so the uptime can come out up to a second too long. The size check above
            // guarantees that readInt64 returns a value to dereference.
            const QDateTime bootTime = QDateTime::fromSecsSinceEpoch(*readInt64(*boot, 0), Qt::UTC);
            usage.uptime = std::chrono::milliseconds(bootTime.msecsTo(calls_.nowUtc()));
        }
        return usage;
    } catch (...) {
        if (isExpected(std::current_exception()))
            return base;
        throw;
    }
}

} // namespace qb
