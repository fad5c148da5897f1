/*
 * Fills the help window's text once, in the constructor, from the translation table, the shortcut
 * map and a few key names fixed in the code. buildSections does the main work: it walks the
 * shortcut groups first, then appends fixed sections for the file list, the viewer, the lists and
 * dragging, so the order of the append calls is the order of the sections. Keys the user can
 * change are looked up in the ShortcutMap and lose their row when unbound; the others are written
 * out or built for the platform. The static functions use no member, so they can be called without
 * a model.
 */
#include "app/viewmodels/HelpViewModel.h"

#include "app/AppInfo.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"

namespace qb {

namespace {

QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// The keys come ready to show, since some are literals and others gesture texts; the description
// is given as a translation key and looked up here.
HelpRow row(const QString& keys, const char* descriptionKey) {
    return {keys, loc(descriptionKey)};
}

} // namespace

HelpViewModel::HelpViewModel(const ShortcutMap& shortcuts, const QString& languageCode, QObject* parent)
    : QObject(parent) {
    title_ = loc("dialog.help.title");
    subtitle_ = AppInfo::name() + QStringLiteral(" — ") + loc("help.subtitle");
    // The path is put together from the same translated strings as the menu entries, so the
    // introduction follows them when a translation changes. The action's label loses its trailing
    // dots because it stands inside a sentence here.
    const QString menuPath = MenuText::strip(loc("menu.file")) + QStringLiteral(" → ") +
                             withoutEllipsis(MenuText::strip(loc("action.keyboard_shortcuts")));
    intro_ = Loc::tr(QStringLiteral("help.intro"), {{QStringLiteral("menu"), menuPath}});
    linksTitle_ = loc("help.section.links");
    sections_ = buildSections(shortcuts);
    // Each entry pairs the translation key of a label with a page path. languageCode goes into the
    // address alone; the label follows the language Loc uses at this moment.
    const struct {
        const char* labelKey;
        const char* page;
    } pages[] = {{"help.link.manual", "manual/"}, {"help.link.faq", "faq"}, {"help.link.support", "support"}};
    for (const auto& page : pages)
        links_.append(
            {loc(page.labelKey), AppInfo::websitePageUrl(QString::fromLatin1(page.page), languageCode)});
}

// Dots are cut before the trim, so "Save as …" gives "Save as", but "Save... " with a space at its
// end keeps its dots, because the loop stops at that space. A text of nothing but dots becomes
// empty.
QString HelpViewModel::withoutEllipsis(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char('.') || text.at(end - 1) == QChar(0x2026)))
        --end;
    return text.left(end).trimmed();
}

QList<HelpSection> HelpViewModel::buildSections(const ShortcutMap& shortcuts) {
    const bool isMacOS = shortcuts.isMacOS();
    QList<HelpSection> sections;
    // The outer loop sets the order of the sections and the inner one the order of the rows. An
    // action whose groupKey is missing from groupKeys() would not appear here.
    for (const QString& group : ShortcutActions::groupKeys()) {
        QList<HelpRow> rows;
        for (const ShortcutAction& action : ShortcutActions::all()) {
            if (action.groupKey != group)
                continue;
            const std::optional<ShortcutGesture> gesture = shortcuts.get(action.id);
            if (gesture)
                rows.append({gesture->toDisplayText(isMacOS), withoutEllipsis(action.label())});
        }
        // A group whose actions have all lost their keys gives no section, so its title and note
        // go with it.
        if (rows.isEmpty())
            continue;
        QStringList notes;
        // Compared by the untranslated key, so the note finds its section in every language.
        if (group == QLatin1String("shortcuts.group.command_bar"))
            notes.append(loc("help.note.hex"));
        sections.append({MenuText::strip(Loc::tr(group)), rows, notes});
    }

    // These two gestures do not come from the shortcut map; their modifier follows the map's
    // platform flag, Meta on macOS and Control elsewhere. fromKey returns an optional, which
    // displayTextOf takes as it is.
    const std::optional<ShortcutGesture> paste = ShortcutGesture::fromKey(
        QStringLiteral("V"), isMacOS ? ShortcutModifier::Meta : ShortcutModifier::Control);
    const std::optional<ShortcutGesture> selectAll = ShortcutGesture::fromKey(
        QStringLiteral("A"), isMacOS ? ShortcutModifier::Meta : ShortcutModifier::Control);
    sections.append(
        {loc("help.section.panel_list"),
         {
             row(QStringLiteral("Space / Insert"), "help.panel.select"),
             row((isMacOS ? QStringLiteral("Control") : QStringLiteral("Ctrl")) + QStringLiteral("+Space"),
                 "help.panel.select_stay"),
             row(QStringLiteral("*"), "help.panel.invert"),
             row(QStringLiteral("+ / ") + ShortcutGesture::displayTextOf(selectAll, isMacOS),
                 "help.panel.select_all"),
             row(QStringLiteral("-"), "help.panel.clear"),
             row(QStringLiteral("Enter"), "help.panel.enter"),
             row(QStringLiteral("Backspace"), "help.panel.parent"),
             row(ShortcutGesture::displayTextOf(paste, isMacOS), "help.panel.paste"),
             row(QStringLiteral("Shift+Tab"), "help.panel.switch_reverse"),
             row(loc("help.keys.typing"), "help.panel.filter"),
             row(loc("panel.view.tooltip"), "help.panel.view_mode"),
         },
         {}});

    // The keys of the preview and the editor, which no shortcut setting changes.
    const ShortcutModifier command = isMacOS ? ShortcutModifier::Meta : ShortcutModifier::Control;
    sections.append({loc("help.section.viewer"),
                     {
                         row(ShortcutGesture::displayTextOf(
                                 ShortcutGesture::fromKey(QStringLiteral("F"), command), isMacOS),
                             "help.viewer.find"),
                         row(ShortcutGesture::displayTextOf(
                                 ShortcutGesture::fromKey(QStringLiteral("L"), command), isMacOS),
                             "help.viewer.goto"),
                     },
                     {loc("help.viewer.note")}});

    // Enter and Backspace are fixed here and frame the rows whose keys come from the shortcut map.
    QList<HelpRow> listRows{row(QStringLiteral("Enter"), "help.lists.enter")};
    const struct {
        const char* actionId;
        const char* descriptionKey;
    } bound[] = {{"view", "help.lists.info"},
                 {"edit", "help.lists.edit"},
                 {"new_text_file", "help.lists.add"},
                 {"new_folder", "help.lists.category"},
                 {"delete", "help.lists.delete"}};
    // In these lists the same actions do other work than in a file panel, so the key is the one
    // bound to the action while the description is a text of its own, not action.label(). After
    // rebinding "edit", both this row and the one in its group show the new key.
    for (const auto& action : bound) {
        if (const std::optional<ShortcutGesture> gesture =
                shortcuts.get(QString::fromLatin1(action.actionId)))
            listRows.append(row(gesture->toDisplayText(isMacOS), action.descriptionKey));
    }
    listRows.append(row(QStringLiteral("Backspace"), "help.lists.leave"));
    sections.append({loc("help.section.lists"), listRows, {loc("help.lists.note")}});

    // This section has notes but no rows, so whatever draws the sections must accept an empty row
    // list.
    sections.append({loc("help.section.drag"), {}, {loc("help.drag.in_app"), loc("help.drag.external")}});
    return sections;
}

} // namespace qb
