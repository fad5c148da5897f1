/*
 * Turns changes, plans and packages into the texts of the import preview and the package summary.
 * The rows use describe, kindText and kindHint, the groups use categoryTitle, while notes and
 * summary each compose a block of lines. Apart from one constant lookup table nothing is stored:
 * catalog texts are fetched on each call and so follow the current language. Data that lacks the
 * expected shape falls back to a raw key, id or number instead of failing.
 */
#include "app/viewmodels/SyncTexts.h"

#include "core/configuration/FavoriteLocation.h"
#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/configuration/TomlValues.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncKeys.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncPlan.h"

#include <QLocale>
#include <QStringList>

namespace qb {

namespace {

// There is no default branch, so a compiler that checks enum switches can point out a category
// added without a title here.
QString categoryKey(SyncCategory category) {
    switch (category) {
    case SyncCategory::Connections:
        return QStringLiteral("sync.category.connections");
    case SyncCategory::Passwords:
        return QStringLiteral("sync.category.passwords");
    case SyncCategory::Terminals:
        return QStringLiteral("sync.category.terminals");
    case SyncCategory::Favorites:
        return QStringLiteral("sync.category.favorites");
    case SyncCategory::ProgramSettings:
        return QStringLiteral("sync.category.settings");
    case SyncCategory::Language:
        return QStringLiteral("sync.category.language");
    case SyncCategory::Theme:
        return QStringLiteral("sync.category.theme");
    case SyncCategory::Font:
        return QStringLiteral("sync.category.font");
    case SyncCategory::Shortcuts:
        return QStringLiteral("sync.category.shortcuts");
    }
    // Reached only by a number outside the enum; categoryTitle takes the empty key as the sign to
    // show the number itself.
    return QString();
}

// The protocol arrives as a catalog key and is translated here; name, host and port are inserted
// as they are.
QString server(const QString& name, const QString& protocolKey, const QString& host, int port) {
    return Loc::tr(QStringLiteral("sync.item.server"), {{QStringLiteral("name"), name},
                                                        {QStringLiteral("protocol"), Loc::tr(protocolKey)},
                                                        {QStringLiteral("host"), host},
                                                        {QStringLiteral("port"), port}});
}

// "0.#" in the current locale: at most one decimal, none when it is zero.
QString fontSizeText(double size) {
    QLocale locale;
    // Without this option a size of 1000 or more could be shown with a thousands separator.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(size, 'f', 1);
    // Built from the locale's own decimal point and zero digit, because a literal \".0\" would
    // miss a form such as \"12,0\". So 12.0 is first \"12.0\" and ends as \"12\", 12.5 stays
    // \"12.5\", and 12.04 rounds to \"12.0\" and also ends as \"12\".
    const QString zero = locale.decimalPoint() + locale.zeroDigit();
    if (text.endsWith(zero))
        text.chop(zero.size());
    return text;
}

QString describeSetting(const QString& id, const TomlValue& value) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // Only the part after the first slash is looked up: \"a/theme\" gives \"theme\", and an id
    // without a slash is used whole.
    const QString name = slash < 0 ? id : id.mid(slash + 1);
    const auto labelKey = SyncTexts::settingLabelKeys().constFind(name);
    // A setting without an entry in the table is shown under its raw name. Catalog labels go
    // through label() to lose the colons they may carry at their ends.
    const QString text =
        labelKey == SyncTexts::settingLabelKeys().cend() ? name : SyncTexts::label(Loc::tr(*labelKey));
    // A value that is not a string becomes empty here; for the theme that reads as the system
    // theme.
    const QString valueText = value.isString() ? value.string() : QString();
    // Only language and theme show their new value; the other settings show the label alone.
    if (name == QLatin1String("language"))
        return text + QStringLiteral(": ") + Loc::languageName(valueText);
    if (name == QLatin1String("theme"))
        return text + QStringLiteral(": ") + SyncTexts::themeName(valueText);
    return text;
}

} // namespace

const QHash<QString, QString>& SyncTexts::settingLabelKeys() {
    // Filled once, on the first call, and constant afterwards, so iterators and references into it
    // stay valid. The column and the order of a default sort share one label, so the two settings
    // give rows with the same text.
    static const QHash<QString, QString> keys = [] {
        const char* const pairs[][2] = {
            {"show_hidden_files", "settings.show_hidden_files"},
            {"show_ftp_conversation_log", "settings.ftp_full_info"},
            {"ftp_connect_timeout_seconds", "settings.ftp_connect_timeout_seconds"},
            {"retry_ftp_transfer_on_timeout", "settings.ftp_retry_on_timeout"},
            {"ftp_transfer_timeout_retries", "settings.ftp_timeout_retries"},
            {"ftp_transfer_timeout_seconds", "settings.ftp_transfer_timeout_seconds"},
            {"verify_ftp_transfer_integrity", "settings.ftp_verify_transfer_integrity"},
            {"fast_remote_transfers", "settings.fast_remote_transfers"},
            {"cleanup_macos_metadata_after_transfer", "settings.cleanup_macos_metadata_after_transfer"},
            {"transfer_conflict_default_action", "settings.transfer_conflict_default_action"},
            {"remember_directory_selection_on_parent", "settings.remember_directory_selection_on_parent"},
            {"refresh_local_on_directory_enter", "settings.refresh_local_on_directory_enter"},
            {"refresh_remote_on_directory_enter", "settings.refresh_remote_on_directory_enter"},
            {"size_display_unit", "settings.size_display_unit"},
            {"network_mount_timeout_seconds", "settings.network_mount_timeout_seconds"},
            {"row_spacing", "settings.row_spacing"},
            {"preview_image_wrap", "settings.preview_image_wrap"},
            {"preview_browse_all_media", "settings.preview_browse_all_media"},
            {"size_unit_base", "settings.size_unit_base"},
            {"directory_history_limit", "settings.directory_history_limit"},
            {"burn_verify_data", "settings.burn_verify_data"},
            {"summary_size_unit", "settings.summary_size_unit"},
            {"summary_recursive_local", "settings.summary_recursive_local"},
            {"summary_recursive_network", "settings.summary_recursive_network"},
            {"summary_recursive_remote", "settings.summary_recursive_remote"},
            {"burn_bd_spare_areas", "settings.burn_bd_spare_areas"},
            {"confirm_drag_and_drop", "settings.confirm_drag_and_drop"},
            {"check_updates_on_startup", "settings.check_updates_on_startup"},
            {"remote_copy_dates", "settings.remote_copy_dates"},
            {"left_default_sort_column", "settings.left_default_sort"},
            {"left_default_sort_order", "settings.left_default_sort"},
            {"right_default_sort_column", "settings.right_default_sort"},
            {"right_default_sort_order", "settings.right_default_sort"},
            {"left_icon_size", "settings.left_icon_size"},
            {"right_icon_size", "settings.right_icon_size"},
            {"left_default_view_mode", "settings.left_default_view_mode"},
            {"right_default_view_mode", "settings.right_default_view_mode"},
            {"language", "settings.language"},
            {"theme", "settings.theme"},
        };
        QHash<QString, QString> table;
        for (const auto& pair : pairs)
            table.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return table;
    }();
    return keys;
}

QString SyncTexts::categoryTitle(SyncCategory category) {
    const QString key = categoryKey(category);
    // An unknown category still gets a heading, its number.
    return key.isEmpty() ? QString::number(int(category)) : Loc::tr(key);
}

QString SyncTexts::kindText(SyncChangeKind kind) {
    switch (kind) {
    case SyncChangeKind::Added:
        return Loc::tr(QStringLiteral("sync.change.added"));
    case SyncChangeKind::Updated:
        return Loc::tr(QStringLiteral("sync.change.updated"));
    case SyncChangeKind::Deleted:
        return Loc::tr(QStringLiteral("sync.change.deleted"));
    // Takes LocalNewer and also any value outside the enum.
    default:
        return Loc::tr(QStringLiteral("sync.change.local_newer"));
    }
}

// The other kinds return an empty text, which is what makes SyncImportItemViewModel::hasHint
// false.
QString SyncTexts::kindHint(SyncChangeKind kind) {
    return kind == SyncChangeKind::LocalNewer ? Loc::tr(QStringLiteral("sync.change.local_newer_hint"))
                                              : QString();
}

QString SyncTexts::describe(const SyncChange& change) {
    const QString& key = change.incoming.key;
    const QString kind = SyncKeys::kindOf(key);
    const QString id = SyncKeys::idOf(key);
    // An incoming entry without a value is described from the value on this computer, so its row
    // can still name the item it concerns.
    const TomlValue value = change.incoming.value.isMissing() ? change.localValue : change.incoming.value;
    if (kind == QLatin1String("connection")) {
        // The table is needed to read the fields below, so any other type shows the raw key.
        // Terminals, favorites, fonts and shortcuts follow the same rule.
        if (!value.isTable())
            return key;
        const FtpConnectionInfo connection = FtpConnectionInfo::fromTable(value.table());
        return server(connection.name, connection.protocolLabelKey(), connection.host, connection.port);
    }
    if (kind == QLatin1String("terminal")) {
        if (!value.isTable())
            return key;
        const TerminalConnectionInfo terminal = TerminalConnectionInfo::fromTable(value.table());
        return server(terminal.name, terminal.protocolLabelKey(), terminal.host, terminal.port);
    }
    if (kind == QLatin1String("connection-category") || kind == QLatin1String("terminal-category")) {
        // The name is the value itself when that is a string, otherwise the id from the key.
        return Loc::tr(QStringLiteral("sync.item.category"),
                       {{QStringLiteral("name"), value.isString() ? value.string() : id}});
    }
    if (kind == QLatin1String("password")) {
        // The connection's name only; the value's password is never shown.
        if (value.isTable()) {
            const TomlValue name = value.table()->value("name");
            if (name.isString())
                return name.string();
        }
        // Without a usable name the id identifies the row.
        return id;
    }
    if (kind == QLatin1String("favorite")) {
        if (!value.isTable())
            return key;
        const FavoriteLocation favorite = FavoriteLocation::fromTable(value.table());
        // An FTP favorite puts its connection in front of the path, since the path alone does not
        // tell the server: connection \"work\" with path \"/pub\" gives \"work: /pub\".
        const QString path = favorite.locationType == FavoriteLocationType::Ftp
                                 ? favorite.connectionName + QStringLiteral(": ") + favorite.path
                                 : favorite.path;
        return Loc::tr(QStringLiteral("sync.item.favorite"),
                       {{QStringLiteral("name"), favorite.name}, {QStringLiteral("path"), path}});
    }
    if (kind == QLatin1String("setting"))
        return describeSetting(id, value);
    if (kind == QLatin1String("font")) {
        if (!value.isTable())
            return key;
        const TomlValue family = value.table()->value("family");
        const TomlValue size = value.table()->value("size");
        // A missing, empty or non-string family is shown as the system font.
        const QString familyText = family.isString() && !family.string().isEmpty()
                                       ? family.string()
                                       : Loc::tr(QStringLiteral("settings.font_family.system"));
        // Only a floating-point size above zero is shown as a number: 13.0 gives \"13 px\", while
        // 0.0 or a missing size gives the text for the default size.
        const QString sizeText = size.isFloat() && size.floating() > 0
                                     ? fontSizeText(size.floating()) + QStringLiteral(" px")
                                     : Loc::tr(QStringLiteral("sync.item.font_size_default"));
        return Loc::tr(QStringLiteral("sync.item.font"),
                       {{QStringLiteral("family"), familyText}, {QStringLiteral("size"), sizeText}});
    }
    if (kind == QLatin1String("shortcuts")) {
        if (!value.isTable())
            return key;
        // All shortcuts form a single change, so the row gives the number of entries in the table
        // rather than listing them.
        return Loc::tr(QStringLiteral("sync.item.shortcuts"),
                       {{QStringLiteral("count"), value.table()->size()}});
    }
    // A kind that matches no branch above is shown by its raw key, so a new kind of entry needs a
    // branch here to get a readable row.
    return key;
}

QString SyncTexts::notes(const SyncPlan& plan, bool passwordsUnavailable, int skippedPasswords) {
    QStringList lines;
    QStringList groups;
    for (const SyncCategory category : plan.skippedCategories()) {
        // Unavailable passwords get their own line further down; listing the category here as well
        // would give a second, different reason for the same gap.
        if (passwordsUnavailable && category == SyncCategory::Passwords)
            continue;
        groups.append(categoryTitle(category));
    }
    const QString joined = groups.join(QStringLiteral(", "));
    // Tests the joined text, so no line appears when the loop skipped the only category there was.
    if (!joined.isEmpty())
        lines.append(Loc::tr(QStringLiteral("sync.preview.skipped_not_selected"),
                             {{QStringLiteral("groups"), joined}}));
    if (plan.otherPlatformCount() > 0)
        lines.append(Loc::tr(QStringLiteral("sync.preview.skipped_platform"),
                             {{QStringLiteral("count"), plan.otherPlatformCount()}}));
    if (plan.unknownCount() > 0)
        lines.append(Loc::tr(QStringLiteral("sync.preview.skipped_unknown"),
                             {{QStringLiteral("count"), plan.unknownCount()}}));
    // The two password lines exclude each other: when passwords are unavailable altogether, the
    // count of skipped ones is not mentioned.
    if (passwordsUnavailable)
        lines.append(Loc::tr(QStringLiteral("sync.passwords_unavailable")));
    else if (skippedPasswords > 0)
        lines.append(
            Loc::tr(QStringLiteral("sync.passwords_skipped"), {{QStringLiteral("count"), skippedPasswords}}));
    // With nothing to report the result is empty, and a preview given it has no notes.
    return lines.join(QLatin1Char('\n'));
}

QString SyncTexts::summary(const SyncPackage& package) {
    // One pass over the entries for all counted kinds: a package carries an entry per
    // saved connection and one per password, thousands of each.
    QHash<QStringView, int> kinds;
    for (const SyncPackageEntry& entry : package.entries) {
        // Deletion records are entries too, but they bring no item along, so they are left out of
        // the counts.
        if (entry.deleted)
            continue;
        // The hash keys are views into the entries' own strings, which avoids a copy per entry.
        // They are valid only while the package is unchanged, so the hash must not outlive this
        // call.
        const QStringView key(entry.key);
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        // The kind is the text before the first slash; a new kind starts at zero. The keys
        // \"connection/a\", \"connection/b\" and \"password/a\" give connection 2 and password 1.
        ++kinds[slash < 0 ? key : key.left(slash)];
    }
    QStringList lines;
    // The lines follow the order of SyncCategories::all(), not that of the entries, and cover only
    // categories the package contains.
    for (const SyncCategory category : SyncCategories::all()) {
        if (!package.contains(category))
            continue;
        QString counted;
        switch (category) {
        case SyncCategory::Connections:
            // These names must match the key prefixes exactly. Entries of kind
            // \"connection-category\" have a prefix of their own and so do not raise the number of
            // connections.
            counted = QStringLiteral("connection");
            break;
        case SyncCategory::Passwords:
            counted = QStringLiteral("password");
            break;
        case SyncCategory::Terminals:
            counted = QStringLiteral("terminal");
            break;
        case SyncCategory::Favorites:
            counted = QStringLiteral("favorite");
            break;
        default:
            break;
        }
        // Categories without a counted kind, such as theme or font, are listed by title alone.
        if (counted.isEmpty()) {
            lines.append(QStringLiteral("• ") + categoryTitle(category));
            continue;
        }
        // A category that is contained but has no live entries gives 0 here, so it is still
        // listed, with a count of zero.
        const int count = kinds.value(QStringView(counted));
        lines.append(QStringLiteral("• ") + Loc::tr(QStringLiteral("sync.summary.count"),
                                                    {{QStringLiteral("name"), categoryTitle(category)},
                                                     {QStringLiteral("count"), count}}));
    }
    return lines.join(QLatin1Char('\n'));
}

QString SyncTexts::localTime(const QDateTime& instant) {
    // The C locale keeps the digits and the layout the same in every language; only the time zone
    // is the user's. At two hours ahead of UTC, 22:30 UTC is shown as 00:30 of the next day.
    return QLocale::c().toString(instant.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Strips colons from both ends so that a form label can be used inside a sentence or a list;
// colons in the middle stay. \" Theme : \" is trimmed to \"Theme :\", loses its colon and is
// trimmed again to \"Theme\".
QString SyncTexts::label(const QString& text) {
    QString out = text.trimmed();
    qsizetype start = 0;
    qsizetype end = out.size();
    // Both loops stop where start meets end, so a text made of colons alone gives an empty result
    // instead of running past its bounds.
    while (start < end && out.at(start) == QLatin1Char(':'))
        ++start;
    while (end > start && out.at(end - 1) == QLatin1Char(':'))
        --end;
    return out.mid(start, end - start).trimmed();
}

QString SyncTexts::themeName(const QString& value) {
    if (value == QLatin1String("light"))
        return Loc::tr(QStringLiteral("settings.theme.light"));
    if (value == QLatin1String("dark"))
        return Loc::tr(QStringLiteral("settings.theme.dark"));
    // Any other value, including an empty one, is shown as the system theme.
    return Loc::tr(QStringLiteral("settings.theme.system"));
}

} // namespace qb
