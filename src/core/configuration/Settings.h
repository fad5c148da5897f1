#pragma once

#include "core/configuration/DialogsSettings.h"
#include "core/configuration/DirectoryMark.h"
#include "core/configuration/FavoriteLocation.h"
#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/GeneralSettings.h"
#include "core/configuration/PanelsSettings.h"
#include "core/configuration/ShortcutSettings.h"
#include "core/configuration/SyncSettings.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/configuration/TomlValue.h"
#include "core/configuration/WindowSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qb {

// The typed view of settings.toml. It keeps the document it was built over and writes
// back only what it models, so keys and tables the program does not know (from newer
// versions or the user) survive. One object per window, used on its UI thread; after
// every store write the window takes the object the store hands back.
class Settings {
public:
    // Builds over the table without copying it.
    explicit Settings(TomlTablePtr document);

    static Settings defaults();
    // Over a deep copy; a missing table is an argument error naming "document".
    static Settings fromDocument(const TomlTablePtr& document);
    // A new table: the kept document with every modelled section written back.
    TomlTablePtr toDocument() const;

    // The program's one TOML text codec; settings, network-mount memory, LAN messages
    // and sync packages all go through it. Parse errors are FormatException with the
    // library's diagnostics; empty text is an empty table.
    static QString serialize(const TomlTablePtr& document);
    static TomlTablePtr parseDocument(const QString& toml);
    // A deep copy of document as parseDocument gives it back from serialize's text:
    // missing values dropped, and comments only where the writer puts them (before keys,
    // tables and the tables of an array of tables), line breaks in them made blanks.
    // Nothing when that text might read back otherwise: a date, a NaN, text that is not
    // valid Unicode or a comment with a control character. (The text's nesting is for
    // the caller to measure.)
    static TomlTablePtr writtenForm(const TomlTablePtr& document);

    TomlTablePtr document;
    GeneralSettings general;
    WindowSettings window;
    PanelsSettings panels;
    DialogsSettings dialogs;
    QList<FtpConnectionInfo> connections;
    QList<FavoriteLocation> favorites;
    QList<TerminalConnectionInfo> terminals;
    QStringList connectionCategories;
    QStringList terminalCategories;
    QList<DirectoryMark> directoryMarks;
    ShortcutSettings shortcuts;
    SyncSettings sync;
    // True when the file names the interface language. Only then does toDocument write
    // general.language: a language taken from the system is not the user's choice, so a
    // caller that stores a chosen language sets this first.
    bool hasExplicitLanguage = false;
};

} // namespace qb
