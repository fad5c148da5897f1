/*
 * Builds a dialog's bottom button row: the add methods get their button from make(), set how it
 * treats Enter and place it, and retranslate() later retexts those made from a key.
 */
#include "app/views/DialogButtonRow.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QDialog>
#include <QPushButton>

namespace qb {

DialogButtonRow::DialogButtonRow(QDialog* dialog, int top, int buttonWidth)
    : dialog_(dialog), buttonWidth_(buttonWidth) {
    if (!dialog)
        throw ArgumentNullException(QStringLiteral("dialog"));
    setContentsMargins(0, top, 0, 0);
    setSpacing(8);
    addStretch();
    connect(&Loc::instance(), &Loc::languageChanged, this, &DialogButtonRow::retranslate);
}

QPushButton* DialogButtonRow::make(const char* objectName, const char* textKey) {
    auto* button = new QPushButton(dialog_);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setMinimumWidth(buttonWidth_);
    // A null key leaves the text to the dialog and keeps the button out of retranslate().
    if (textKey) {
        const QString key = QString::fromLatin1(textKey);
        button->setText(MenuText::strip(Loc::tr(key)));
        keyed_.append({button, key});
    }
    return button;
}

QPushButton* DialogButtonRow::addDefault(const char* objectName, const char* textKey) {
    QPushButton* button = make(objectName, textKey);
    button->setDefault(true);
    addWidget(button);
    return button;
}

QPushButton* DialogButtonRow::add(const char* objectName, const char* textKey) {
    QPushButton* button = make(objectName, textKey);
    // Push buttons in a dialog are auto-default unless told otherwise, and would take Enter when
    // focused.
    button->setAutoDefault(false);
    addWidget(button);
    return button;
}

QPushButton* DialogButtonRow::addCancel(const char* objectName, const char* textKey) {
    QPushButton* button = add(objectName, textKey);
    connect(button, &QPushButton::clicked, dialog_, &QDialog::reject);
    return button;
}

QPushButton* DialogButtonRow::addLeading(const char* objectName, const char* textKey) {
    QPushButton* button = make(objectName, textKey);
    button->setAutoDefault(false);
    // leading_ counts the buttons before the stretch: the first goes in at 0 and the second at 1,
    // which moves the stretch to 2.
    insertWidget(leading_++, button);
    return button;
}

void DialogButtonRow::retranslate() {
    // A button deleted in the meantime reads as null and is skipped.
    for (const auto& [button, key] : keyed_)
        if (button)
            button->setText(MenuText::strip(Loc::tr(key)));
}

} // namespace qb
