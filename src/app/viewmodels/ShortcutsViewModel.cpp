/*
 * Builds a flat list of heading and action rows and edits a private shortcut map through the
 * selected row. An edit changes editedMap_ first; refreshRow then copies the action's state from
 * the map into its row, and refreshSelection recomputes the selection's texts and emits
 * stateChanged. Rows and texts are derived from the map, so an edit that skips these calls leaves
 * them stale.
 */
#include "app/viewmodels/ShortcutsViewModel.h"

#include "app/viewmodels/ShortcutRow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutRules.h"

namespace qb {

namespace {

QString empty() {
    return QString(QLatin1String(""));
}

} // namespace

ShortcutsViewModel::ShortcutsViewModel(const ShortcutMap& current, QObject* parent)
    : QObject(parent), openedMap_(current.clone()), editedMap_(current.clone()), captureText_(empty()),
      defaultText_(empty()), note_(empty()) {
    // A heading comes first, then its actions in table order. An action whose group key is not
    // among groupKeys() gets no row, and rowOf would throw for it later.
    for (const QString& group : ShortcutActions::groupKeys()) {
        rows_.append(new ShortcutRow(group, std::nullopt, this));
        for (const ShortcutAction& action : ShortcutActions::all())
            if (action.groupKey == group)
                rows_.append(new ShortcutRow(group, action, this));
    }
    retranslate();
    for (ShortcutRow* row : rows_) {
        if (row->isAction()) {
            setSelectedRow(row);
            break;
        }
    }
}

bool ShortcutsViewModel::hasSelectedAction() const {
    return selectedRow_ && selectedRow_->isAction();
}

// Null without a selected action, so callers test hasSelectedAction() before they look the id up
// in the map.
QString ShortcutsViewModel::selectedId() const {
    return hasSelectedAction() ? selectedRow_->action()->id : QString();
}

bool ShortcutsViewModel::canClear() const {
    return hasSelectedAction() && editedMap_.get(selectedId()).has_value();
}

bool ShortcutsViewModel::canRestoreDefault() const {
    return hasSelectedAction() && !editedMap_.isDefault(selectedId());
}

void ShortcutsViewModel::setSelectedRow(ShortcutRow* row) {
    if (row == selectedRow_)
        return;
    selectedRow_ = row;
    // The note belongs to the row just left. It is dropped before refreshSelection, whose signal
    // makes listeners read it; selecting the same row again keeps it.
    isNoteWarning_ = false;
    note_ = empty();
    refreshSelection();
}

void ShortcutsViewModel::setNote(const QString& note, bool isWarning) {
    isNoteWarning_ = isWarning;
    note_ = note;
    Q_EMIT stateChanged();
}

bool ShortcutsViewModel::assign(const ShortcutGesture& gesture) {
    if (!hasSelectedAction())
        return false;
    const bool isMacOS = editedMap_.isMacOS();
    const ShortcutProblem problem = ShortcutRules::check(gesture, isMacOS);
    if (problem == ShortcutProblem::Ignored)
        return false;
    if (problem != ShortcutProblem::None) {
        // A refused gesture leaves the map as it was; only the note changes.
        setNote(ShortcutRules::describe(problem, gesture, isMacOS), true);
        return false;
    }
    const QString id = selectedId();
    if (editedMap_.get(id) == gesture) {
        setNote(empty(), false);
        return false;
    }
    QString note = empty();
    if (const std::optional<QString> holder = editedMap_.actionUsing(gesture, id)) {
        // The holder gives the gesture up before the selected action takes it, so the two never
        // hold it together. With View on F3 and Refresh selected, assigning F3 empties View,
        // refreshes its row, names it in the note and then sets Refresh.
        editedMap_.set(*holder, std::nullopt);
        ShortcutRow* holderRow = rowOf(*holder);
        refreshRow(holderRow);
        note = Loc::tr(QStringLiteral("shortcuts.note.moved"),
                       {{QStringLiteral("shortcut"), gesture.toDisplayText(isMacOS)},
                        {QStringLiteral("action"), holderRow->label()}});
    }
    // Stored directly instead of through setNote, so that stateChanged is emitted once, by
    // refreshSelection, when the map and the rows already agree.
    isNoteWarning_ = false;
    note_ = note;
    editedMap_.set(id, gesture);
    refreshRow(selectedRow_);
    refreshSelection();
    return true;
}

void ShortcutsViewModel::clear() {
    if (!hasSelectedAction())
        return;
    editedMap_.set(selectedId(), std::nullopt);
    isNoteWarning_ = false;
    note_ = empty();
    refreshRow(selectedRow_);
    refreshSelection();
}

void ShortcutsViewModel::restoreDefault() {
    if (!hasSelectedAction())
        return;
    const QString id = selectedId();
    const bool isMacOS = editedMap_.isMacOS();
    // Read before clear() or assign() overwrites it; afterwards the map no longer knows which
    // gesture was given up.
    const std::optional<ShortcutGesture> released = editedMap_.get(id);
    const std::optional<ShortcutGesture> fallback = ShortcutActions::defaultGesture(id, isMacOS);
    if (!fallback)
        clear();
    else
        assign(*fallback);
    // Undoing a move undoes its side effect: the shortcut the action gives up goes back
    // to the action whose default it is, when that action has none now and nothing else
    // took it (F3 given to Refresh left View without one; Default on Refresh gives it
    // back). A shortcut the user took from nobody's default stays free.
    if (!released || editedMap_.get(id) == released || editedMap_.actionUsing(*released, QString()))
        return;
    // Only the first action that has no shortcut and whose default equals the released gesture
    // gets it back.
    for (const ShortcutAction& action : ShortcutActions::all()) {
        if (action.id == id || editedMap_.get(action.id) ||
            ShortcutActions::defaultGesture(action.id, isMacOS) != released)
            continue;
        editedMap_.set(action.id, released);
        ShortcutRow* row = rowOf(action.id);
        refreshRow(row);
        const QString returned = Loc::tr(QStringLiteral("shortcuts.note.returned"),
                                         {{QStringLiteral("shortcut"), released->toDisplayText(isMacOS)},
                                          {QStringLiteral("action"), row->label()}});
        // assign() may have just noted that the default was taken from another action; that
        // message is kept and this one follows it.
        setNote(note_.isEmpty() ? returned : note_ + QLatin1Char(' ') + returned, false);
        refreshSelection();
        return;
    }
}

void ShortcutsViewModel::restoreAll() {
    editedMap_.restoreAllDefaults();
    isNoteWarning_ = false;
    note_ = empty();
    for (ShortcutRow* row : rows_)
        refreshRow(row);
    refreshSelection();
}

void ShortcutsViewModel::retranslate() {
    for (ShortcutRow* row : rows_) {
        row->setLabel(row->action() ? row->action()->label() : MenuText::strip(Loc::tr(row->groupKey())));
        // Needed on a language change too, because the text for a missing shortcut comes from the
        // catalog.
        refreshRow(row);
    }
    refreshSelection();
}

ShortcutRow* ShortcutsViewModel::rowOf(const QString& actionId) const {
    for (ShortcutRow* row : rows_)
        if (row->action() && row->action()->id == actionId)
            return row;
    throw KeyNotFoundException(QStringLiteral("No shortcut row for the action %1.").arg(actionId));
}

// Null and heading rows are skipped, so callers can pass every row. One call can emit changed() up
// to three times, and a listener may see the new hasShortcut beside the old text.
void ShortcutsViewModel::refreshRow(ShortcutRow* row) {
    if (!row || !row->action())
        return;
    const QString& id = row->action()->id;
    const std::optional<ShortcutGesture> gesture = editedMap_.get(id);
    row->setHasShortcut(gesture.has_value());
    row->setShortcutText(gesture ? gesture->toDisplayText(editedMap_.isMacOS())
                                 : Loc::tr(QStringLiteral("shortcuts.none")));
    row->setIsChanged(!editedMap_.isDefault(id));
}

void ShortcutsViewModel::refreshSelection() {
    if (hasSelectedAction()) {
        const QString id = selectedId();
        captureText_ = editedMap_.displayText(id);
        if (captureText_.isNull())
            captureText_ = empty();
        const std::optional<ShortcutGesture> fallback =
            ShortcutActions::defaultGesture(id, editedMap_.isMacOS());
        defaultText_ =
            Loc::tr(QStringLiteral("shortcuts.default_value"),
                    {{QStringLiteral("shortcut"), fallback ? fallback->toDisplayText(editedMap_.isMacOS())
                                                           : Loc::tr(QStringLiteral("shortcuts.none"))}});
    } else {
        captureText_ = empty();
        defaultText_ = empty();
    }
    Q_EMIT stateChanged();
}

} // namespace qb
