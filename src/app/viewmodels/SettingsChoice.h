#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace qb {

// One item of a drop-down list of the settings window: the value stored in the settings
// and the text shown for it. Translated items re-read their label on a language change;
// literal items (font family names) keep the text they were made with.
class SettingsChoice final : public QObject {
    Q_OBJECT

public:
    // The label is the catalog text of translationKey.
    SettingsChoice(QString key, QString translationKey, QObject* parent = nullptr);
    static SettingsChoice* literal(const QString& label, QObject* parent = nullptr);

    const QString& key() const { return key_; }
    const std::optional<QString>& translationKey() const { return translationKey_; }
    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    QString toString() const { return label_; }

    void retranslate();

Q_SIGNALS:
    void labelChanged();

private:
    SettingsChoice(QString key, std::optional<QString> translationKey, QString label, QObject* parent);

    QString key_;
    std::optional<QString> translationKey_;
    QString label_;
};

} // namespace qb
