/*
 * Collects facts about the machine from small kernel and system text files and from a few system
 * calls. read() fetches a file below root_, a static parser turns the bytes into values, and
 * describe() or readUsage() puts them into the result. A file that cannot be opened reads as empty
 * bytes, which the parsers turn into a missing value or an empty list, so one absent source does
 * not spoil the rest. root_ is set in the constructor and not changed later, and nothing is cached
 * between calls.
 */
#include "app/services/LinuxSystemInfoReader.h"

#include "core/drives/DiskSpaceProbe.h"
#include "core/platform/ComputerName.h"

#include <QSet>
#include <QSysInfo>
#include <QtGlobal>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace qb {

namespace {

// Larger files than this are not what the reader expects (cpuinfo of 1,000 CPUs is
// about 1.5 MiB); it reads the start only.
constexpr qsizetype readLimit = 2 * 1024 * 1024;

// Blank text becomes no value, so callers need not tell an empty field from a missing one.
std::optional<QString> cleaned(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes).simplified();
    text.remove(QChar(0));
    // Removing zero characters can uncover a space that simplified() saw as inner: "Foo ",
    // followed by a zero, needs this second trim.
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// DMI fields that firmware left at the vendor's placeholder.
bool isPlaceholder(const QString& value) {
    static const QStringList placeholders{
        QStringLiteral("To Be Filled By O.E.M."), QStringLiteral("System Product Name"),
        QStringLiteral("System manufacturer"),    QStringLiteral("Default string"),
        QStringLiteral("Not Specified"),          QStringLiteral("None")};
    for (const QString& placeholder : placeholders) {
        // The whole value must match, ignoring case: "none" is dropped, but a product name that
        // merely contains the word is kept.
        if (value.compare(placeholder, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Zero counts as unknown here, for figures where it makes no sense, such as the total memory.
std::optional<qint64> positive(std::optional<qint64> value) {
    return value && *value > 0 ? value : std::nullopt;
}

// A missing name gives no value, which stays distinct from a reported 0.
std::optional<qint64> field(const QMap<QByteArray, qint64>& values, const char* name) {
    const auto found = values.constFind(QByteArray(name));
    return found == values.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

} // namespace

// The paths passed to read() begin with a slash, so trailing ones are cut here: "/" becomes empty
// and "/tmp/t/" becomes "/tmp/t".
LinuxSystemInfoReader::LinuxSystemInfoReader(QString root) : root_(root.toUtf8()) {
    while (root_.endsWith('/'))
        root_.chop(1);
}

QByteArray LinuxSystemInfoReader::read(const char* path) const {
    const QByteArray full = root_ + path;
    const int fd = ::open(full.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[8192];
    // Files in /proc usually report a size of 0, so the content is read in pieces until the end
    // instead of asking for the size first.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read error ends the loop like the end of the file, and the bytes gathered so far are
        // returned.
        if (got <= 0)
            break;
        data.append(buffer, got);
        // The limit is tested after appending, so the result can exceed it by less than one
        // buffer.
        if (data.size() >= readLimit)
            break;
    }
    ::close(fd);
    return data;
}

QMap<QByteArray, qint64> LinuxSystemInfoReader::parseMeminfo(const QByteArray& text) {
    QMap<QByteArray, qint64> values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        // value(0) yields empty bytes for a missing entry, and their conversion fails, so a line
        // without a number is skipped.
        const qint64 number = parts.value(0).toLongLong(&ok);
        if (!ok || number < 0)
            continue;
        // "MemTotal: 16 kB" is stored as 16 * 1024 = 16384. Lines without the unit, such as counts
        // of huge pages, keep their number. When a name occurs twice, the later line wins.
        const bool kilobytes = parts.size() > 1 && parts[1] == "kB";
        values.insert(line.left(colon).trimmed(), kilobytes ? number * 1024 : number);
    }
    return values;
}

std::optional<QString> LinuxSystemInfoReader::parsePrettyName(const QByteArray& text) {
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        // 12 is the length of "PRETTY_NAME=". The first line with this key decides, even when its
        // value turns out blank.
        QByteArray value = line.mid(12);
        // Quotes go only as a matching pair; a single stray quote stays part of the name.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        QString unescaped;
        const QString decoded = QString::fromUtf8(value);
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            if (decoded[i] == QLatin1Char('\\') && i + 1 < decoded.size())
                ++i;
            unescaped += decoded[i];
        }
        return cleaned(unescaped.toUtf8());
    }
    return std::nullopt;
}

QList<int> LinuxSystemInfoReader::parseCpuList(const QByteArray& text) {
    QList<int> cpus;
    for (const QByteArray& piece : text.trimmed().split(',')) {
        const QList<QByteArray> bounds = piece.trimmed().split('-');
        bool firstOk = false;
        bool lastOk = false;
        const int first = bounds.value(0).toInt(&firstOk);
        // A single number is a range of one: "0-3,8" gives 0, 1, 2, 3, 8. Empty text gives an
        // empty list, because its one piece is not a number.
        const int last = bounds.size() == 2 ? bounds[1].toInt(&lastOk) : first;
        // The order of the tests matters: once first is known to be non-negative and last not
        // smaller, the subtraction cannot overflow. The width limit keeps a nonsensical range from
        // filling memory.
        if (!firstOk || (bounds.size() == 2 && !lastOk) || bounds.size() > 2 || first < 0 || last < first ||
            last - first > 65536)
            continue;
        for (int cpu = first; cpu <= last; ++cpu)
            cpus.append(cpu);
    }
    return cpus;
}

std::optional<QString> LinuxSystemInfoReader::parseProcessorName(const QByteArray& text) {
    // The keys form the outer loop, so their order outranks the order of the lines: a "model name"
    // far down wins over a "Hardware" at the top. A matching line with a blank value is passed
    // over and the search goes on.
    for (const char* key : {"model name", "Hardware", "cpu model", "Processor"}) {
        for (const QByteArray& line : text.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || line.left(colon).trimmed() != key)
                continue;
            if (std::optional<QString> name = cleaned(line.mid(colon + 1)))
                return name;
        }
    }
    return std::nullopt;
}

Architecture LinuxSystemInfoReader::architectureOf(const QString& qtArchitecture) {
    const QString name = qtArchitecture.toLower();
    if (name == QLatin1String("x86_64"))
        return Architecture::X64;
    if (name == QLatin1String("i386") || name == QLatin1String("i686"))
        return Architecture::X86;
    if (name == QLatin1String("arm64"))
        return Architecture::Arm64;
    // Must come before the general "arm" prefix, which would also match armv6; "arm64" is tested
    // earlier for the same reason.
    if (name.startsWith(QLatin1String("armv6")))
        return Architecture::Armv6;
    if (name.startsWith(QLatin1String("arm")))
        return Architecture::Arm;
    if (name.startsWith(QLatin1String("wasm")))
        return Architecture::Wasm;
    if (name == QLatin1String("s390x"))
        return Architecture::S390x;
    if (name == QLatin1String("loongarch64"))
        return Architecture::LoongArch64;
    if (name == QLatin1String("power64") || name == QLatin1String("ppc64le"))
        return Architecture::Ppc64le;
    if (name == QLatin1String("riscv64"))
        return Architecture::RiscV64;
    // An unlisted name falls back to the x86 family, with the width taken from the pointer size of
    // this build.
    return QT_POINTER_SIZE == 8 ? Architecture::X64 : Architecture::X86;
}

std::optional<QString> LinuxSystemInfoReader::model() const {
    std::optional<QString> vendor = cleaned(read("/sys/class/dmi/id/sys_vendor"));
    std::optional<QString> product = cleaned(read("/sys/class/dmi/id/product_name"));
    if (vendor && isPlaceholder(*vendor))
        vendor.reset();
    if (product && isPlaceholder(*product))
        product.reset();
    // A product name that already begins with the vendor is used alone: "Acme" with "ACME One"
    // gives "ACME One", while "Acme" with "One" gives "Acme One".
    if (vendor && product)
        return product->startsWith(*vendor, Qt::CaseInsensitive) ? *product
                                                                 : *vendor + QLatin1Char(' ') + *product;
    if (product)
        return product;
    if (vendor)
        return vendor;
    // ARM boards describe themselves in the device tree; the text ends in a zero byte.
    QByteArray tree = read("/sys/firmware/devicetree/base/model");
    if (tree.isEmpty())
        tree = read("/proc/device-tree/model");
    // Cut at the first zero byte, because cleaned() would remove it and join whatever follows to
    // the name.
    const qsizetype zero = tree.indexOf('\0');
    return cleaned(zero >= 0 ? tree.left(zero) : tree);
}

QList<int> LinuxSystemInfoReader::presentCpus() const {
    return parseCpuList(read("/sys/devices/system/cpu/present"));
}

// Counts distinct pairs of package and core. Two hardware threads of one core both yield "0:0" and
// count once, while core 0 of a second package yields "1:0" and counts separately.
std::optional<int> LinuxSystemInfoReader::physicalCores(const QList<int>& cpus) const {
    QSet<QByteArray> cores;
    for (const int cpu : cpus) {
        const QByteArray base = "/sys/devices/system/cpu/cpu" + QByteArray::number(cpu) + "/topology/";
        const QByteArray package = read((base + "physical_package_id").constData()).trimmed();
        const QByteArray core = read((base + "core_id").constData()).trimmed();
        // A CPU without a core number, for instance one that is offline, is left out; when no CPU
        // has one, the result is unknown rather than 0.
        if (core.isEmpty())
            continue;
        cores.insert(package + ':' + core);
    }
    if (cores.isEmpty())
        return std::nullopt;
    return static_cast<int>(cores.size());
}

QList<CoreCluster> LinuxSystemInfoReader::coreClusters() const {
    // Only hybrid processors list their core kinds; elsewhere there are no clusters.
    QList<CoreCluster> clusters;
    const struct {
        const char* path;
        const char* kind;
    } kinds[] = {{"/sys/devices/cpu_core/cpus", "performance"}, {"/sys/devices/cpu_atom/cpus", "efficiency"}};
    for (const auto& kind : kinds) {
        const QList<int> cpus = parseCpuList(read(kind.path));
        if (cpus.isEmpty())
            continue;
        const std::optional<int> count = physicalCores(cpus);
        // Without topology files the count falls back to the number of listed CPUs, which counts
        // hardware threads rather than cores.
        clusters.append({QString::fromLatin1(kind.kind), count.value_or(static_cast<int>(cpus.size()))});
    }
    return clusters;
}

// Takes the highest maximum among the CPUs, since the kinds of core in one processor can differ.
// The files hold kHz: 4650000 becomes 4650 MHz.
std::optional<int> LinuxSystemInfoReader::frequencyMHz(const QList<int>& cpus) const {
    qint64 highestKHz = 0;
    for (const int cpu : cpus) {
        const QByteArray path =
            "/sys/devices/system/cpu/cpu" + QByteArray::number(cpu) + "/cpufreq/cpuinfo_max_freq";
        bool ok = false;
        const qint64 kHz = read(path.constData()).trimmed().toLongLong(&ok);
        if (ok && kHz > highestKHz)
            highestKHz = kHz;
    }
    // Covers missing files, which leave 0, as well as values below 1 MHz or too large for the
    // cast.
    if (highestKHz / 1000 <= 0 || highestKHz / 1000 > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(highestKHz / 1000);
}

// The computer name, user, kernel, desktop, architectures and affinity do not go through root_, so
// with a test tree they still describe the running machine.
SystemDescription LinuxSystemInfoReader::describe() {
    SystemDescription description;
    description.computerName = cleaned(ComputerName::current().toUtf8());
    description.model = model();
    // The record lies in storage that the C library reuses, so the name is copied at once. It is
    // null when the user has no entry.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        description.userName = QString::fromUtf8(entry->pw_name);
    std::optional<QString> osName = parsePrettyName(read("/etc/os-release"));
    if (!osName)
        osName = parsePrettyName(read("/usr/lib/os-release"));
    description.osName = osName;
    utsname names{};
    if (::uname(&names) == 0)
        description.kernel = cleaned(QByteArray(names.sysname) + ' ' + QByteArray(names.release));
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    description.desktop = cleaned(desktop);
    description.osArchitecture = architectureOf(QSysInfo::currentCpuArchitecture());
    description.processArchitecture = architectureOf(QSysInfo::buildCpuArchitecture());
    description.processorName = parseProcessorName(read("/proc/cpuinfo"));
    const QList<int> cpus = presentCpus();
    description.physicalCores = physicalCores(cpus);
    description.coreClusters = coreClusters();
    cpu_set_t allowed;
    // Counts the CPUs this process may run on, not those installed: restricted to 2 of 8, it
    // reports 2.
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        description.logicalProcessors = CPU_COUNT(&allowed);
    // The affinity call can fail, for example when the kernel's CPU mask is larger than cpu_set_t.
    // The online count then stands in, and max() turns sysconf's -1 into 1.
    if (description.logicalProcessors <= 0)
        description.logicalProcessors = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    description.frequencyMHz = frequencyMHz(cpus);
    description.totalMemory = positive(field(parseMeminfo(read("/proc/meminfo")), "MemTotal"));
    description.runtimeVersion = QString::fromLatin1(qVersion());
    description.isPrecompiled = true;
    description.systemDrive = QStringLiteral("/");
    return description;
}

SystemUsage LinuxSystemInfoReader::readUsage() {
    SystemUsage usage;
    // Read once, so that the memory and swap figures come from the same moment.
    const QMap<QByteArray, qint64> memory = parseMeminfo(read("/proc/meminfo"));
    usage.availableMemory = field(memory, "MemAvailable");
    usage.swapTotal = field(memory, "SwapTotal");
    const std::optional<qint64> swapFree = field(memory, "SwapFree");
    // Needs both figures; the lower bound of 0 keeps the result from going negative.
    if (usage.swapTotal && swapFree)
        usage.swapUsed = std::max<qint64>(0, *usage.swapTotal - *swapFree);
    bool ok = false;
    // The first number is the uptime in seconds: "12.50 3.00" gives 12500 ms.
    const double seconds = read("/proc/uptime").split(' ').value(0).toDouble(&ok);
    if (ok && seconds >= 0)
        usage.uptime = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
    const QList<QByteArray> statm = read("/proc/self/statm").split(' ');
    // The second field is the resident size in pages; 1200 pages of 4096 bytes make 4915200 bytes.
    const qint64 residentPages = statm.value(1).toLongLong(&ok);
    if (ok && residentPages >= 0)
        usage.processMemory = residentPages * ::sysconf(_SC_PAGESIZE);
    usage.systemDisk = DiskSpaceProbe::query(QStringLiteral("/"));
    return usage;
}

} // namespace qb
