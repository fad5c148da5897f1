/*
 * Turns raw system data into the window's rows in two steps. compose() is static and builds plain
 * layouts from the stored description, usage and displays; update() then brings the live section
 * and row objects into line with them. Loading, the periodic refresh and setDisplays() store their
 * data first and end in update(). Reads of the source run on a worker, while the stored fields are
 * written after the co_await. Until loadAsync() has delivered a description there are no sections,
 * and refreshes return at once. dispose() stops the timer and makes a read still under way drop
 * its result.
 */
#include "app/viewmodels/SystemInfoViewModel.h"

#include "app/AppInfo.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/SystemInfoRow.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

#include <QPointer>

#include <cmath>

namespace qb {

namespace {

using RowLayout = SystemInfoViewModel::RowLayout;
using SectionLayout = SystemInfoViewModel::SectionLayout;

// Purgeable disk space below this, 1 MiB, is not mentioned in the disk row.
constexpr qint64 purgeableShown = 1024 * 1024;
// Compared with the whole used percent of the disk: 89 is still normal, 90 is marked.
constexpr int nearlyFullPercent = 90;

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// No row for a value that is absent or blank.
std::optional<RowLayout> row(const char* id, const QString& label, const std::optional<QString>& value,
                             std::optional<double> percent = std::nullopt) {
    // Callers can pass optional data straight in, since addSection() skips the empty result. The
    // text is trimmed, so "  x " is shown as "x".
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return RowLayout{QString::fromLatin1(id), label, value->trimmed(), percent, false, std::nullopt};
}

// An absent number stays absent and so gives no row, whereas a present 0 is shown as "0".
template <typename T> std::optional<QString> numberText(const std::optional<T>& value) {
    return value ? std::optional<QString>(QString::number(*value)) : std::nullopt;
}

// Keeps the order of the candidates and drops the missing ones. A section left without rows is not
// added, so its title never stands alone.
void addSection(QList<SectionLayout>& sections, const QString& id, const QString& title,
                const QList<std::optional<RowLayout>>& rows) {
    SectionLayout section{id, title, {}};
    for (const std::optional<RowLayout>& candidate : rows) {
        if (candidate)
            section.rows.append(*candidate);
    }
    if (!section.rows.isEmpty())
        sections.append(section);
}

// Compares ids and their order only, not texts, because changed texts can be written into the
// existing rows. The sizes are checked before the inner loop, which keeps the index j valid in
// both lists.
bool sameStructure(const QList<SectionLayout>& layouts, const QList<SystemInfoSection*>& sections) {
    if (layouts.size() != sections.size())
        return false;
    for (qsizetype i = 0; i < layouts.size(); ++i) {
        const SectionLayout& layout = layouts[i];
        const SystemInfoSection* section = sections[i];
        if (layout.id != section->id() || layout.rows.size() != section->rows().size())
            return false;
        for (qsizetype j = 0; j < layout.rows.size(); ++j) {
            if (layout.rows[j].id != section->rows()[j]->id())
                return false;
        }
    }
    return true;
}

// Labels are set too, not just values, because a language change passes through here as well. The
// setters stay silent for equal values, so an unchanged row costs no repaint.
void apply(SystemInfoRow* row, const RowLayout& layout) {
    row->setLabel(layout.label);
    row->setValue(layout.value);
    row->setPercent(layout.percent);
    row->setIsNearlyFull(layout.isNearlyFull);
    row->setToolTip(layout.toolTip);
}

} // namespace

SystemInfoViewModel::SystemInfoViewModel(std::shared_ptr<ISystemInfoSource> source,
                                         std::shared_ptr<IDelayScheduler> scheduler, QObject* parent)
    : QObject(parent), source_(std::move(source)), scheduler_(std::move(scheduler)) {
    // A missing scheduler is refused here, so startRefresh() can use it unchecked. A missing
    // source is allowed; the methods that read it test for that.
    if (!scheduler_)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    title_ = loc("dialog.system_info.title");
}

SystemInfoViewModel::~SystemInfoViewModel() {
    dispose();
}

Task<void> SystemInfoViewModel::loadAsync() {
    if (!source_)
        co_return;
    // The worker's function holds its own share of the source, not this object, so the source
    // stays alive for as long as the read needs it.
    std::shared_ptr<ISystemInfoSource> source = source_;
    auto reading = WorkerTask::run(this, CancellationToken(), [source] {
        SystemDescription description = source->describe();
        SystemUsage usage = source->readUsage();
        return std::make_pair(std::move(description), std::move(usage));
    });
    auto read = co_await std::move(reading);
    // Reached only when both reads succeeded. An exception from either leaves the description and
    // usage as they were, and the caller gets it from the awaited task.
    description_ = std::move(read.first);
    usage_ = std::move(read.second);
    update();
}

void SystemInfoViewModel::startRefresh() {
    // Ends the previous timer first, so calling this twice restarts the period instead of running
    // two timers side by side.
    if (refreshHandle_) {
        refreshHandle_->dispose();
        refreshHandle_.reset();
    }
    if (disposed_)
        return;
    // The timer may fire after the dialog has gone.
    // Not awaited: the task runs on and ends by itself.
    refreshHandle_ =
        scheduler_->schedulePeriodic(refreshPeriod, whileAlive(this, [this] { refreshAsync(); }));
}

Task<void> SystemInfoViewModel::refreshAsync() {
    // The description is required because without it compose() yields nothing to show. The
    // refreshing_ test keeps a read slower than the period from piling up further reads behind it.
    if (!source_ || !description_ || refreshing_ || disposed_)
        co_return;
    // Set before the first suspension, so a timer tick that arrives while the read is running
    // already sees it.
    refreshing_ = true;
    std::shared_ptr<ISystemInfoSource> source = source_;
    // Stays empty when the read fails, which is how the code after the catch tells failure from
    // success.
    std::optional<SystemUsage> fresh;
    try {
        auto reading = WorkerTask::run(this, CancellationToken(), [source] { return source->readUsage(); });
        SystemUsage usage = co_await std::move(reading);
        fresh = std::move(usage);
    } catch (...) {
        // An exception during shutdown must end the task; swallowing it like a failed read would
        // let the coroutine carry on.
        if (TaskScope::isStopping())
            throw;
        // A failed read keeps what was shown; the next period tries again.
    }
    // Cleared after a failed read too, otherwise one failure would block the later periods.
    refreshing_ = false;
    // Asked again because dispose() may have been called while the read was running; the late
    // result is then thrown away.
    if (!fresh || disposed_)
        co_return;
    usage_ = std::move(*fresh);
    update();
}

void SystemInfoViewModel::setDisplays(const QList<DisplayInfo>& displays) {
    // Displays set before the description has arrived are only kept; the update() at the end of
    // loadAsync() shows them.
    displays_ = displays;
    update();
}

void SystemInfoViewModel::setTitle(const QString& title) {
    if (title_ == title)
        return;
    title_ = title;
    Q_EMIT titleChanged();
}

void SystemInfoViewModel::update() {
    // Done before the sections are looked at, so the window title follows the language even while
    // there are no sections.
    setTitle(loc("dialog.system_info.title"));
    const QList<SectionLayout> layouts = compose(description_, usage_, displays_);
    // With no description both lists are empty and count as the same structure, so nothing is
    // signalled.
    if (sameStructure(layouts, sections_)) {
        for (qsizetype i = 0; i < layouts.size(); ++i) {
            sections_[i]->setTitle(layouts[i].title);
            for (qsizetype j = 0; j < layouts[i].rows.size(); ++j)
                apply(sections_[i]->rows()[j], layouts[i].rows[j]);
        }
        return;
    }
    // The new list is complete before the signal goes out, so a listener that reads sections() in
    // its handler gets the new objects. The old ones are kept aside until then.
    const QList<SystemInfoSection*> old = sections_;
    sections_.clear();
    for (const SectionLayout& layout : layouts) {
        QList<SystemInfoRow*> rows;
        for (const RowLayout& rowLayout : layout.rows) {
            // Made without a parent; the section created below adopts it.
            auto* created = new SystemInfoRow(rowLayout.id);
            apply(created, rowLayout);
            rows.append(created);
        }
        sections_.append(new SystemInfoSection(layout.id, layout.title, rows, this));
    }
    Q_EMIT sectionsChanged();
    // After the window let go of them.
    for (SystemInfoSection* section : old)
        section->deleteLater();
}

void SystemInfoViewModel::dispose() {
    // Set even when no timer runs, so a later startRefresh() schedules nothing. Calling this again
    // is harmless, which matters because the destructor calls it too.
    disposed_ = true;
    if (refreshHandle_) {
        refreshHandle_->dispose();
        refreshHandle_.reset();
    }
}

QString SystemInfoViewModel::reportText() const {
    // Built from the rows on display, so the report has the same language and figures as the
    // window. Bars, the nearly-full mark and tool tips are left out.
    QString text = title_ + QLatin1Char('\n');
    for (const SystemInfoSection* section : sections_) {
        text += QLatin1Char('\n') + section->title() + QLatin1Char('\n');
        for (const SystemInfoRow* row : section->rows())
            text += row->label() + QStringLiteral(": ") + row->value() + QLatin1Char('\n');
    }
    return text;
}

QList<SectionLayout> SystemInfoViewModel::compose(const std::optional<SystemDescription>& description,
                                                  const SystemUsage& usage,
                                                  const QList<DisplayInfo>& displays) {
    // The order of the calls below is the order in the window and in the report. Row ids need to
    // differ only within a section: "model" occurs under both computer and processor.
    QList<SectionLayout> sections;
    if (!description)
        return sections;
    const SystemDescription& d = *description;

    addSection(sections, QStringLiteral("computer"), loc("dialog.system_info.section.computer"),
               {row("name", loc("dialog.system_info.computer_name"), d.computerName),
                row("model", loc("dialog.system_info.model"), d.model),
                row("user", loc("dialog.system_info.user"), d.userName),
                row("uptime", loc("dialog.system_info.uptime"),
                    usage.uptime ? std::optional<QString>(formatUptime(*usage.uptime)) : std::nullopt)});

    addSection(
        sections, QStringLiteral("os"), loc("dialog.system_info.section.os"),
        {row("system", loc("dialog.system_info.system"), d.osName),
         row("kernel", loc("dialog.system_info.kernel"), d.kernel),
         row("desktop", loc("dialog.system_info.desktop"), d.desktop),
         row("architecture", loc("dialog.system_info.architecture"), formatArchitecture(d.osArchitecture))});

    QList<std::optional<RowLayout>> processor{
        row("model", loc("dialog.system_info.model"), d.processorName),
        row("cores", loc("dialog.system_info.cores"), numberText(d.physicalCores))};
    for (const CoreCluster& cluster : d.coreClusters) {
        // The id is filled in afterwards because row() takes a plain C string and this one is
        // composed. A cluster of kind "performance" gets the id "cores.performance".
        std::optional<RowLayout> clusterRow =
            row("", coreLabel(cluster.kind), QString::number(cluster.count));
        if (clusterRow)
            clusterRow->id = QStringLiteral("cores.") + cluster.kind;
        processor.append(clusterRow);
    }
    // A count of 0 or less is treated as unknown and gives no row.
    processor.append(row("threads", loc("dialog.system_info.threads"),
                         d.logicalProcessors > 0
                             ? std::optional<QString>(QString::number(d.logicalProcessors))
                             : std::nullopt));
    processor.append(
        row("frequency", loc("dialog.system_info.frequency"),
            d.frequencyMHz ? std::optional<QString>(formatFrequency(*d.frequencyMHz)) : std::nullopt));
    addSection(sections, QStringLiteral("processor"), loc("dialog.system_info.section.processor"), processor);

    // A total of zero or less becomes absent, so the test further down guarantees a positive
    // total. The clamp needs that, as its upper bound must not lie below 0.
    const std::optional<qint64> total =
        d.totalMemory && *d.totalMemory > 0 ? d.totalMemory : std::optional<qint64>();
    QList<std::optional<RowLayout>> memory{
        row("total", loc("dialog.system_info.memory_total"),
            total ? std::optional<QString>(formatMemory(*total)) : std::nullopt)};
    if (total && usage.availableMemory) {
        // A reading above the total would make the used amount negative. With 16 GB in total and 4
        // GB available, 12 GB are used and the bar stands at 75.
        const qint64 available = std::clamp<qint64>(*usage.availableMemory, 0, *total);
        const qint64 used = *total - available;
        const int usedPercent = percent(used, *total);
        memory.append(
            row("used", loc("dialog.system_info.memory_used"),
                loc("dialog.system_info.percent_value", {{QStringLiteral("value"), formatMemory(used)},
                                                         {QStringLiteral("percent"), usedPercent}}),
                usedPercent));
        memory.append(row("available", loc("dialog.system_info.memory_available"), formatMemory(available)));
    }
    // A system without swap gets no row. If the total is known but the used amount is not, the
    // used amount is shown as 0 B.
    if (usage.swapTotal && *usage.swapTotal > 0) {
        memory.append(row("swap", loc("dialog.system_info.swap"),
                          loc("dialog.system_info.swap_value",
                              {{QStringLiteral("used"), formatMemory(usage.swapUsed.value_or(0))},
                               {QStringLiteral("total"), formatMemory(*usage.swapTotal)}})));
    }
    addSection(sections, QStringLiteral("memory"), loc("dialog.system_info.section.memory"), memory);

    if (usage.systemDisk && !d.systemDrive.isEmpty()) {
        const DiskSpaceInfo& disk = *usage.systemDisk;
        // Decides both the wording and the tool tip, so the explanation appears exactly when
        // purgeable space is mentioned.
        const bool purgeable = disk.purgeableBytes >= purgeableShown;
        const int usedPercent = disk.usedPercent();
        const QString value =
            loc(purgeable ? "panel.disk_space_purgeable" : "panel.disk_space",
                {{QStringLiteral("used"), DriveList::formatDriveSize(disk.usedBytes())},
                 {QStringLiteral("total"), DriveList::formatDriveSize(disk.totalBytes)},
                 {QStringLiteral("percent"), usedPercent},
                 {QStringLiteral("free"), DriveList::formatDriveSize(disk.freeBytes)},
                 {QStringLiteral("purgeable"), DriveList::formatDriveSize(disk.purgeableBytes)}});
        std::optional<RowLayout> diskRow = row("disk", d.systemDrive, value, usedPercent);
        if (diskRow) {
            diskRow->isNearlyFull = usedPercent >= nearlyFullPercent;
            if (purgeable)
                diskRow->toolTip = loc("panel.disk_space_purgeable_tooltip");
        }
        addSection(sections, QStringLiteral("disk"), loc("dialog.system_info.section.disk"), {diskRow});
    }

    QList<std::optional<RowLayout>> screens;
    for (qsizetype i = 0; i < displays.size(); ++i) {
        // Numbered from 1 by position in the list, so the first display has the id "display.1". If
        // another screen takes its place and the count stays the same, the row is updated, not
        // rebuilt.
        std::optional<RowLayout> screen =
            row("", loc("dialog.system_info.display", {{QStringLiteral("number"), i + 1}}),
                displayText(displays[i]));
        if (screen)
            screen->id = QStringLiteral("display.") + QString::number(i + 1);
        screens.append(screen);
    }
    addSection(sections, QStringLiteral("displays"), loc("dialog.system_info.section.displays"), screens);

    QString runtime = d.runtimeVersion;
    // With an empty version the value is just "(native)", since row() trims the leading blank.
    if (d.isPrecompiled)
        runtime += QLatin1Char(' ') + precompiledMarker();
    QString architecture = formatArchitecture(d.processArchitecture);
    // A process built for another architecture than the system's is running under emulation. An
    // x64 build on ARM64 puts "x64" into that text, while the system section says "ARM64".
    if (d.osArchitecture != d.processArchitecture)
        architecture = loc("dialog.system_info.emulated", {{QStringLiteral("architecture"), architecture}});
    addSection(sections, QStringLiteral("app"), AppInfo::name(),
               {row("version", loc("dialog.system_info.version"), AppInfo::version()),
                row("runtime", runtimeLabel(), runtime),
                row("architecture", loc("dialog.system_info.architecture"), architecture),
                row("memory", loc("dialog.system_info.app_memory"),
                    usage.processMemory ? std::optional<QString>(formatMemory(*usage.processMemory))
                                        : std::nullopt)});
    return sections;
}

QString SystemInfoViewModel::formatMemory(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    // Zero and negative amounts share one text.
    if (bytes <= 0)
        return QStringLiteral("0 B");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 up to TB, the last unit, which keeps the index inside the array. 1536 bytes
    // become 1.5 with KB; 5120 TB stay in TB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return ByteUnits::formatDecimal(value, 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString SystemInfoViewModel::formatUptime(std::chrono::milliseconds uptime) {
    // Cuts off started minutes and lifts a negative time to 0.
    const qint64 minutes =
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::minutes>(uptime).count());
    // 1563 minutes are 1 day with 123 minutes left over, so 2 hours and 3 minutes.
    const qint64 days = minutes / 1440;
    const qint64 hours = minutes % 1440 / 60;
    const qint64 rest = minutes % 60;
    if (days >= 1)
        return loc("dialog.system_info.uptime_days", {{QStringLiteral("days"), Loc::formatDayCount(days)},
                                                      {QStringLiteral("hours"), hours},
                                                      {QStringLiteral("minutes"), rest}});
    return loc("dialog.system_info.uptime_hours",
               {{QStringLiteral("hours"), hours}, {QStringLiteral("minutes"), rest}});
}

QString SystemInfoViewModel::formatFrequency(int megahertz) {
    // 999 gives "999 MHz" and 3200 gives "3.20 GHz".
    if (megahertz < 1000)
        return QString::number(megahertz) + QStringLiteral(" MHz");
    return QString::number(megahertz / 1000.0, 'f', 2) + QStringLiteral(" GHz");
}

QString SystemInfoViewModel::formatArchitecture(Architecture architecture) {
    switch (architecture) {
    case Architecture::X86:
        return QStringLiteral("x86");
    case Architecture::X64:
        return QStringLiteral("x64");
    case Architecture::Arm:
        return QStringLiteral("ARM");
    case Architecture::Arm64:
        return QStringLiteral("ARM64");
    default:
        return architectureName(architecture);
    }
}

int SystemInfoViewModel::percent(qint64 part, qint64 whole) {
    if (whole <= 0)
        return 0;
    // Keeps the result within 0 to 100 even when part is negative or larger than whole. The
    // product is formed in double, so large byte counts cannot overflow; 1 of 8 is 12.5 and gives
    // 13.
    const qint64 held = std::clamp<qint64>(part, 0, whole);
    return static_cast<int>(std::round(static_cast<double>(held) * 100.0 / static_cast<double>(whole)));
}

QString SystemInfoViewModel::coreLabel(const QString& kind) {
    if (kind == QLatin1String("performance"))
        return loc("dialog.system_info.cores_performance");
    if (kind == QLatin1String("efficiency"))
        return loc("dialog.system_info.cores_efficiency");
    if (kind == QLatin1String("super"))
        return loc("dialog.system_info.cores_super");
    // A kind not listed above still gets a label, with its raw name put into the general text.
    return loc("dialog.system_info.cores_other", {{QStringLiteral("name"), kind}});
}

QString SystemInfoViewModel::displayText(const DisplayInfo& display) {
    // The scale is shown as a whole percentage, so a scaling of 1.25 becomes 125.
    const QString text = loc(
        display.isPrimary ? "dialog.system_info.display_value_primary" : "dialog.system_info.display_value",
        {{QStringLiteral("width"), display.width},
         {QStringLiteral("height"), display.height},
         {QStringLiteral("scale"), static_cast<qint64>(std::round(display.scaling * 100))}});
    // A missing or blank name leaves just the measurements, without the dash.
    if (display.name && !display.name->trimmed().isEmpty())
        return display.name->trimmed() + QStringLiteral(" — ") + text;
    return text;
}

} // namespace qb
