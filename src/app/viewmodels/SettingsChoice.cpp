/*
 * Builds and relabels the items of the settings lists; an item without a translation key keeps its
 * label through every retranslate.
 */
#include "app/viewmodels/SettingsChoice.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

SettingsChoice::SettingsChoice(QString key, std::optional<QString> translationKey, QString label,
                               QObject* parent)
    : QObject(parent), key_(std::move(key)), translationKey_(std::move(translationKey)),
      label_(std::move(label)) {}

SettingsChoice::SettingsChoice(QString key, QString translationKey, QObject* parent) : QObject(parent) {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    if (translationKey.isNull())
        throw ArgumentNullException(QStringLiteral("translationKey"));
    key_ = std::move(key);
    // The label is looked up before the next line moves the key away.
    label_ = Loc::tr(translationKey);
    translationKey_ = std::move(translationKey);
}

SettingsChoice* SettingsChoice::literal(const QString& label, QObject* parent) {
    if (label.isNull())
        throw ArgumentNullException(QStringLiteral("label"));
    // The label doubles as the stored key, and the missing translation key is what turns
    // retranslate into a no-op.
    return new SettingsChoice(label, std::nullopt, label, parent);
}

void SettingsChoice::setLabel(const QString& label) {
    // An unchanged text sends no signal.
    if (label_ == label)
        return;
    label_ = label;
    Q_EMIT labelChanged();
}

void SettingsChoice::retranslate() {
    if (translationKey_)
        setLabel(Loc::tr(*translationKey_));
}

} // namespace qb
