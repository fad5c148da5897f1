#pragma once

#include "app/services/SystemInfo.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QList>
#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

#include <chrono>
#include <memory>
#include <optional>

namespace qb {

class SystemInfoSection;

// The system-information window's content: a description read once, the usage read
// again every 2 seconds, and the displays the window found, turned into titled
// sections of label and value rows. A refresh whose rows have the same ids as before
// updates the existing rows in place, so the window keeps its controls and scroll
// position; only a value that comes or goes rebuilds the list. A language change
// re-texts everything from the stored data without reading the system again.
class SystemInfoViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    static constexpr std::chrono::milliseconds refreshPeriod{2000};

    struct RowLayout {
        QString id;
        QString label;
        QString value;
        std::optional<double> percent;
        bool isNearlyFull = false;
        std::optional<QString> toolTip;

        bool operator==(const RowLayout&) const = default;
    };

    struct SectionLayout {
        QString id;
        QString title;
        QList<RowLayout> rows;

        bool operator==(const SectionLayout&) const = default;
    };

    // scheduler is required ("scheduler"); without a source the model stays empty.
    SystemInfoViewModel(std::shared_ptr<ISystemInfoSource> source, std::shared_ptr<IDelayScheduler> scheduler,
                        QObject* parent = nullptr);
    ~SystemInfoViewModel() override;

    const QString& title() const { return title_; }
    const QList<SystemInfoSection*>& sections() const { return sections_; }
    const std::optional<SystemDescription>& description() const { return description_; }
    const SystemUsage& usage() const { return usage_; }

    // Reads the description and the first usage on a worker thread; a failure of the
    // source ends the task with it.
    Task<void> loadAsync();
    // Every 2 seconds from now on, until dispose(); nothing once disposed.
    void startRefresh();
    bool isRefreshScheduled() const { return refreshHandle_ != nullptr; }
    // A read of the usage is on its way; further periods do nothing meanwhile.
    bool isRefreshing() const { return refreshing_; }
    // One usage read; does nothing without a source or description, while another
    // read runs, or once disposed. A failed read keeps the previous values.
    Task<void> refreshAsync();
    void setDisplays(const QList<DisplayInfo>& displays);
    const QList<DisplayInfo>& displays() const { return displays_; }
    // The title, then per section an empty line, its title and "Label: Value" lines.
    QString reportText() const;
    void update();
    void dispose();
    bool isDisposed() const { return disposed_; }

    static QList<SectionLayout> compose(const std::optional<SystemDescription>& description,
                                        const SystemUsage& usage, const QList<DisplayInfo>& displays);
    static QString formatMemory(qint64 bytes);
    static QString formatUptime(std::chrono::milliseconds uptime);
    static QString formatFrequency(int megahertz);
    static QString formatArchitecture(Architecture architecture);
    // Whole percent of part in whole, halves away from zero; 0 for an empty whole.
    static int percent(qint64 part, qint64 whole);
    static QString coreLabel(const QString& kind);
    static QString displayText(const DisplayInfo& display);
    // The label of the runtime row and the marker of a natively compiled build.
    static QString runtimeLabel() { return QStringLiteral("Qt"); }
    static QString precompiledMarker() { return QStringLiteral("(native)"); }

Q_SIGNALS:
    void titleChanged();
    void sectionsChanged();

private:
    void setTitle(const QString& title);

    std::shared_ptr<ISystemInfoSource> source_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    std::optional<SystemDescription> description_;
    SystemUsage usage_;
    QList<DisplayInfo> displays_;
    DelayHandle refreshHandle_;
    bool refreshing_ = false;
    bool disposed_ = false;
    QString title_;
    QList<SystemInfoSection*> sections_;
};

} // namespace qb
