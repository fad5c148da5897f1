/*
 * Pairs one change with a check mark. The texts are derived from the change on each call, so after
 * a language switch retranslate only has to raise the signals that make listeners read them again.
 */
#include "app/viewmodels/SyncImportItemViewModel.h"

#include "app/viewmodels/SyncTexts.h"

namespace qb {

// isChecked_ reads change_, not the moved-from parameter, which relies on change_ being declared
// first.
SyncImportItemViewModel::SyncImportItemViewModel(SyncChange change, QObject* parent)
    : QObject(parent), change_(std::move(change)), isChecked_(change_.selectedByDefault()) {}

void SyncImportItemViewModel::setIsChecked(bool value) {
    if (value == isChecked_)
        return;
    isChecked_ = value;
    Q_EMIT propertyChanged(QStringLiteral("IsChecked"));
}

QString SyncImportItemViewModel::kindText() const {
    return SyncTexts::kindText(change_.kind);
}

QString SyncImportItemViewModel::text() const {
    return SyncTexts::describe(change_);
}

QString SyncImportItemViewModel::hint() const {
    return SyncTexts::kindHint(change_.kind);
}

void SyncImportItemViewModel::retranslate() {
    for (const char* name : {"KindText", "Text", "Hint"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

} // namespace qb
