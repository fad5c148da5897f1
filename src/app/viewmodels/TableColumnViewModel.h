#pragma once

#include <QObject>
#include <QString>

namespace qb {

// One column of a sortable, resizable result table: its catalog title, width,
// alignment and sort state. Header and rows read the width from here, so they stay
// aligned. Setters signal only a real change (two NaN widths count as equal).
class TableColumnViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString titleKey READ titleKey CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int index READ index CONSTANT)
    Q_PROPERTY(bool isRightAligned READ isRightAligned CONSTANT)
    Q_PROPERTY(bool isSorted READ isSorted WRITE setIsSorted NOTIFY isSortedChanged)
    Q_PROPERTY(bool descending READ descending WRITE setDescending NOTIFY descendingChanged)

public:
    TableColumnViewModel(QString titleKey, int index, bool isRightAligned, double width,
                         QObject* parent = nullptr);

    const QString& titleKey() const { return titleKey_; }
    // Looked up in the catalog at every read, in the current language.
    QString title() const;
    double width() const { return width_; }
    void setWidth(double value);
    int index() const { return index_; }
    bool isRightAligned() const { return isRightAligned_; }
    bool isSorted() const { return isSorted_; }
    void setIsSorted(bool value);
    bool descending() const { return descending_; }
    void setDescending(bool value);
    // Tells listeners the title again, after a change of language.
    void announceTitle();

Q_SIGNALS:
    void titleChanged();
    void widthChanged();
    void isSortedChanged();
    void descendingChanged();
    // Every notification above, by its property name ("Title", "Width", "IsSorted",
    // "Descending").
    void propertyChanged(const QString& name);

private:
    QString titleKey_;
    int index_;
    bool isRightAligned_;
    double width_;
    bool isSorted_ = false;
    bool descending_ = false;
};

} // namespace qb
