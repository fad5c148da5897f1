#pragma once

#include <QObject>
#include <QString>

namespace qb {

// One button of the function-key row: "F5 Copy". The caption key follows the active
// panel's content; the shortcut text follows the shortcut map; the text is re-read
// from the catalog when the language changes.
class CommandBarItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int number READ number CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)

public:
    CommandBarItem(int number, QString textKey, QObject* parent = nullptr);

    int number() const { return number_; }
    const QString& textKey() const { return textKey_; }
    const QString& shortcutText() const { return shortcutText_; }
    const QString& text() const { return text_; }
    bool isEnabled() const { return isEnabled_; }
    void setIsEnabled(bool value);
    // Changes the caption key and re-reads the text when it differs.
    void setTextKey(const QString& key);
    // A null text is an argument error naming "shortcutText".
    void setShortcut(const QString& shortcutText);
    void retranslate();

Q_SIGNALS:
    void textChanged();
    void isEnabledChanged();

private:
    int number_;
    QString textKey_;
    QString shortcutText_;
    QString text_;
    bool isEnabled_ = true;
};

} // namespace qb
