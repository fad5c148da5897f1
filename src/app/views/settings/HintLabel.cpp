/*
 * Builds a word-wrapped label and dims it through an opacity effect instead of a fixed colour, so
 * the text colour itself stays with the theme or style sheet.
 */
#include "app/views/settings/HintLabel.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

namespace qb {

QLabel* createHintLabel(QWidget* parent, const char* objectName) {
    auto* label = new QLabel(parent);
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setProperty("class", QStringLiteral("hint"));
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.75);
    label->setGraphicsEffect(effect);
    return label;
}

} // namespace qb
