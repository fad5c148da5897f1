#pragma once

#include "core/drives/DriveEntry.h"

#include <QObject>
#include <QString>
#include <optional>

namespace qb {

// One button of the drive bar: a volume, a cloud folder or a paired computer. Only
// the tool tip changes during the button's life (after a language or unit change).
class DriveButtonViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(bool hasLabel READ hasLabel CONSTANT)
    Q_PROPERTY(bool isCloud READ isCloud CONSTANT)
    Q_PROPERTY(bool isPairedComputer READ isPairedComputer CONSTANT)
    Q_PROPERTY(bool isDisk READ isDisk CONSTANT)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY tooltipChanged)

public:
    explicit DriveButtonViewModel(DriveEntry drive, std::optional<QString> peerId = std::nullopt,
                                  QObject* parent = nullptr);

    const DriveEntry& drive() const { return drive_; }
    const std::optional<QString>& peerId() const { return peerId_; }
    QString path() const { return drive_.path; }
    QString label() const { return drive_.label; }
    bool hasLabel() const { return !drive_.label.isEmpty(); }
    bool isCloud() const { return drive_.isCloud; }
    bool isPairedComputer() const { return peerId_.has_value(); }
    bool isDisk() const { return !isCloud() && !isPairedComputer(); }
    // False for a mount that did not answer the last scan's check in time.
    bool isAvailable() const { return drive_.isAvailable; }
    QString accessibleName() const;
    const QString& tooltip() const { return tooltip_; }
    void setTooltip(const QString& value);

    static QString buildTooltip(const DriveEntry& drive, bool isPairedComputer);

Q_SIGNALS:
    void tooltipChanged();

private:
    DriveEntry drive_;
    std::optional<QString> peerId_;
    QString tooltip_;
};

} // namespace qb
