#pragma once

#include "core/shortcuts/ShortcutGesture.h"
#include "core/shortcuts/ShortcutMap.h"

#include <QList>
#include <QObject>
#include <QString>

namespace qb {

class ShortcutRow;

// The model of the keyboard-shortcut editor: a grouped list of the shortcut actions
// over a private clone of the window's map. Every assignment passes the shortcut rules;
// a combination another action holds moves to the selected one, and the note says so.
// Nothing is stored here: the caller takes editedMap() when the dialog is accepted.
class ShortcutsViewModel final : public QObject {
    Q_OBJECT

public:
    explicit ShortcutsViewModel(const ShortcutMap& current, QObject* parent = nullptr);

    const ShortcutMap& openedMap() const { return openedMap_; }
    const ShortcutMap& editedMap() const { return editedMap_; }
    const QList<ShortcutRow*>& rows() const { return rows_; }

    ShortcutRow* selectedRow() const { return selectedRow_; }
    void setSelectedRow(ShortcutRow* row);
    const QString& captureText() const { return captureText_; }
    const QString& defaultText() const { return defaultText_; }
    const QString& note() const { return note_; }
    bool isNoteWarning() const { return isNoteWarning_; }
    bool hasSelectedAction() const;
    bool canClear() const;
    bool canRestoreDefault() const;
    bool canRestoreAll() const { return editedMap_.hasOverrides(); }
    bool hasChanges() const { return !editedMap_.sameAs(openedMap_); }

    // True when the map changed.
    bool assign(const ShortcutGesture& gesture);
    void clear();
    void restoreDefault();
    void restoreAll();
    void retranslate();

    // The row of an action id; an id outside the table is a KeyNotFoundException.
    ShortcutRow* rowOf(const QString& actionId) const;
    void refreshRow(ShortcutRow* row);
    void refreshSelection();

Q_SIGNALS:
    // Any of the selection-dependent values, the note or the selected row changed.
    void stateChanged();

private:
    void setNote(const QString& note, bool isWarning);
    QString selectedId() const;

    ShortcutMap openedMap_;
    ShortcutMap editedMap_;
    QList<ShortcutRow*> rows_;
    ShortcutRow* selectedRow_ = nullptr;
    QString captureText_;
    QString defaultText_;
    QString note_;
    bool isNoteWarning_ = false;
};

} // namespace qb
