#include "core/configuration/Settings.h"

#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/TomlValues.h"

namespace qb {

namespace {

// Gives null both for a missing key and for a value of another kind, so a malformed section reads
// like an absent one.
TomlTablePtr tableOf(const TomlTablePtr& document, const char* key) {
    const TomlValue value = document->value(QString::fromLatin1(key));
    return value.isTable() ? value.table() : nullptr;
}

// Accepts a null section, so the result of tableOf can be passed straight in.
QList<TomlTablePtr> listOf(const TomlTablePtr& section, const char* key) {
    return section ? TomlValues::tablesOf(section->value(QString::fromLatin1(key))) : QList<TomlTablePtr>();
}

// Names are returned raw, blanks and repeats included; SavedCategories::combine tidies them.
template <typename T> QStringList categoriesOf(const QList<T>& items) {
    QStringList out;
    for (const T& item : items)
        out.append(item.category);
    return out;
}

template <typename T> TomlValue tableListOfItems(const QList<T>& items) {
    QList<TomlTablePtr> tables;
    for (const T& item : items)
        tables.append(item.toTable());
    return TomlValue(TomlValues::tableListOf(tables));
}

} // namespace

Settings::Settings(TomlTablePtr doc) : document(doc ? std::move(doc) : TomlTable::create()) {
    const TomlTablePtr generalTable = tableOf(document, "general");
    if (generalTable) {
        const TomlValue language = generalTable->value("language");
        // A language of blanks counts as not named.
        hasExplicitLanguage = language.isString() && !language.string().trimmed().isEmpty();
    }
    general = GeneralSettings::fromTable(generalTable);
    window = WindowSettings::fromTable(tableOf(document, "window"));
    panels = PanelsSettings::fromTable(tableOf(document, "panels"));
    dialogs = DialogsSettings::fromTable(tableOf(document, "dialogs"));

    const TomlTablePtr connectionsTable = tableOf(document, "connections");
    for (const TomlTablePtr& table : listOf(connectionsTable, "saved"))
        connections.append(FtpConnectionInfo::fromTable(table));
    for (const TomlTablePtr& table : listOf(tableOf(document, "favorites"), "entries")) {
        FavoriteLocation favorite = FavoriteLocation::fromTable(table);
        if (!favorite.path.isEmpty())
            favorites.append(favorite);
    }
    const TomlTablePtr terminalsTable = tableOf(document, "terminals");
    for (const TomlTablePtr& table : listOf(terminalsTable, "saved")) {
        TerminalConnectionInfo terminal = TerminalConnectionInfo::fromTable(table);
        if (!terminal.host.isEmpty())
            terminals.append(terminal);
    }
    // This must follow the loops above, since names used by items are added to the listed ones. A
    // terminal dropped for its empty host adds no category.
    connectionCategories = SavedCategories::read(connectionsTable, categoriesOf(connections));
    terminalCategories = SavedCategories::read(terminalsTable, categoriesOf(terminals));

    for (const TomlTablePtr& table : listOf(tableOf(document, "directories"), "entries")) {
        DirectoryMark mark = DirectoryMark::fromTable(table);
        if (mark.path().isEmpty())
            continue;
        // The first mark for a path wins, and case is ignored: after "/Docs", an entry for "/docs"
        // is skipped with everything it carries.
        bool duplicate = false;
        for (const DirectoryMark& existing : directoryMarks) {
            if (existing.path().compare(mark.path(), Qt::CaseInsensitive) == 0) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            directoryMarks.append(mark);
    }
    shortcuts = ShortcutSettings::fromTable(tableOf(document, "shortcuts"));
    sync = SyncSettings::fromTable(tableOf(document, "sync"));
}

Settings Settings::defaults() {
    return Settings(TomlTable::create());
}

Settings Settings::fromDocument(const TomlTablePtr& document) {
    // Unlike the constructor, null is refused here. The clone keeps the caller's table independent
    // of the new object.
    if (!document)
        throw ArgumentNullException(QStringLiteral("document"));
    return Settings(TomlValues::cloneTable(document));
}

TomlTablePtr Settings::toDocument() const {
    const TomlTablePtr out = TomlValues::cloneTable(document);
    const TomlTablePtr generalTable = TomlValues::ensureTable(out, "general");
    // Taken before general.writeTo, which may overwrite the key; afterwards the value from the
    // file could no longer be restored.
    const TomlValue languageAsRead = generalTable->value("language");
    general.writeTo(generalTable);
    // A file that names no language leaves the choice to the system at every start; the
    // language a window took from the system must not become the file's own choice.
    if (!hasExplicitLanguage) {
        // The value is put back exactly as read, even if it is blank or not text; a key that was
        // absent is removed again.
        if (languageAsRead.isMissing())
            generalTable->remove("language");
        else
            generalTable->set("language", languageAsRead);
    }
    window.writeTo(TomlValues::ensureTable(out, "window"));
    panels.writeTo(TomlValues::ensureTable(out, "panels"));

    const TomlTablePtr connectionsTable = TomlValues::ensureTable(out, "connections");
    connectionsTable->set("saved", tableListOfItems(connections));
    // Items may have gained categories since loading, so the names are merged again. If the list
    // holds "Work" and a connection now uses "Home", both are written.
    SavedCategories::writeTo(connectionsTable,
                             SavedCategories::combine(connectionCategories, categoriesOf(connections)));

    const TomlTablePtr terminalsTable = TomlValues::ensureTable(out, "terminals");
    terminalsTable->set("saved", tableListOfItems(terminals));
    SavedCategories::writeTo(terminalsTable,
                             SavedCategories::combine(terminalCategories, categoriesOf(terminals)));

    // The lists are replaced as a whole, so an entry removed from the object is gone from the
    // document too.
    TomlValues::ensureTable(out, "favorites")->set("entries", tableListOfItems(favorites));

    dialogs.writeTo(TomlValues::ensureTable(out, "dialogs"));

    TomlValues::ensureTable(out, "directories")->set("entries", tableListOfItems(directoryMarks));

    shortcuts.writeTo(TomlValues::ensureTable(out, "shortcuts"));
    sync.writeTo(TomlValues::ensureTable(out, "sync"));
    return out;
}

} // namespace qb
