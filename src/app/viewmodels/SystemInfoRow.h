#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace qb {

// One label and value row of the system-information window, with an optional usage
// bar. Rows are updated in place on every refresh: each setter announces only a real
// change, so the window's controls stay and only moved texts and bars repaint.
class SystemInfoRow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)
    Q_PROPERTY(bool hasBar READ hasBar NOTIFY hasBarChanged)
    Q_PROPERTY(double barValue READ barValue NOTIFY barValueChanged)
    Q_PROPERTY(bool isNearlyFull READ isNearlyFull NOTIFY isNearlyFullChanged)

public:
    explicit SystemInfoRow(QString id, QObject* parent = nullptr);

    const QString& id() const { return id_; }
    const QString& label() const { return label_; }
    void setLabel(const QString& value);
    const QString& value() const { return value_; }
    void setValue(const QString& value);
    std::optional<double> percent() const { return percent_; }
    // Two absent values are equal, and so are two NaNs.
    void setPercent(std::optional<double> value);
    bool isNearlyFull() const { return isNearlyFull_; }
    void setIsNearlyFull(bool value);
    const std::optional<QString>& toolTip() const { return toolTip_; }
    void setToolTip(const std::optional<QString>& value);

    bool hasBar() const { return percent_.has_value(); }
    double barValue() const { return percent_.value_or(0.0); }
    // "Label: Value".
    QString toString() const;

Q_SIGNALS:
    void labelChanged();
    void valueChanged();
    void percentChanged();
    void hasBarChanged();
    void barValueChanged();
    void isNearlyFullChanged();
    void toolTipChanged();

private:
    QString id_;
    QString label_;
    QString value_;
    std::optional<double> percent_;
    bool isNearlyFull_ = false;
    std::optional<QString> toolTip_;
};

// A titled group of rows; the rows are fixed when the section is made.
class SystemInfoSection final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    // Takes the rows as children.
    SystemInfoSection(QString id, QString title, QList<SystemInfoRow*> rows, QObject* parent = nullptr);

    const QString& id() const { return id_; }
    const QString& title() const { return title_; }
    void setTitle(const QString& value);
    const QList<SystemInfoRow*>& rows() const { return rows_; }

Q_SIGNALS:
    void titleChanged();

private:
    QString id_;
    QString title_;
    QList<SystemInfoRow*> rows_;
};

} // namespace qb
