#include "app/viewmodels/CommandBarItem.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

CommandBarItem::CommandBarItem(int number, QString textKey, QObject* parent)
    : QObject(parent), number_(number), textKey_(std::move(textKey)),
      shortcutText_(QStringLiteral("F%1").arg(number)) {
    retranslate();
}

void CommandBarItem::setIsEnabled(bool value) {
    if (isEnabled_ == value)
        return;
    isEnabled_ = value;
    Q_EMIT isEnabledChanged();
}

void CommandBarItem::setTextKey(const QString& key) {
    if (key == textKey_)
        return;
    textKey_ = key;
    retranslate();
}

void CommandBarItem::setShortcut(const QString& shortcutText) {
    if (shortcutText.isNull())
        throw ArgumentNullException(QStringLiteral("shortcutText"));
    if (shortcutText == shortcutText_)
        return;
    shortcutText_ = shortcutText;
    retranslate();
}

void CommandBarItem::retranslate() {
    const QString caption = Loc::tr(textKey_);
    const QString text = shortcutText_.isEmpty() ? caption : shortcutText_ + QLatin1Char(' ') + caption;
    if (text == text_)
        return;
    text_ = text;
    Q_EMIT textChanged();
}

} // namespace qb
