#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace qb {

// A check box whose caption wraps onto further lines instead of being cut: a box without
// text beside a word-wrapping label that toggles it when clicked. The caption is the
// box's accessible name.
class WrappingCheckBox final : public QWidget {
    Q_OBJECT

public:
    explicit WrappingCheckBox(QWidget* parent = nullptr);

    QCheckBox* box() const { return box_; }
    QLabel* caption() const { return caption_; }
    void setText(const QString& text);
    QString text() const;
    bool isChecked() const;
    void setChecked(bool checked);

Q_SIGNALS:
    void toggled(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* box_;
    QLabel* caption_;
};

} // namespace qb
