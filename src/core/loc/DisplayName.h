#pragma once

#include <QString>

#include <functional>

namespace qb {

// A file name may hold any character but "/" and NUL, line feeds and bells included.
// A label, a window title or a painted row that draws such a name cuts it at the
// line break or shows nothing where the character is, so the user cannot tell the
// file from its neighbours. Every place that shows a name, or a path or message
// built from one, shows DisplayName::of(it): control characters become visible
// stand-ins, one UTF-16 unit for one, so positions in the shown text are positions
// in the real name. Only the display changes: the name itself is never altered, and
// an edited display text goes back to a real name through edited().
//
// Stand-ins: U+0000 to U+001F the control pictures U+2400 to U+241F, U+007F the
// picture U+2421, U+0080 to U+009F (no pictures exist) U+FFFD, and the line and
// paragraph separators U+2028 and U+2029, which break lines too, U+2424. Where no
// installed font has the control pictures, they would be drawn as empty boxes that
// look like any other missing glyph: then every control character shows as U+FFFD,
// which every font has.
class DisplayName {
public:
    static bool isControl(QChar c) {
        const char16_t u = c.unicode();
        return u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
    }
    static QChar standInFor(QChar c);
    // Tells whether the fonts can draw the control pictures. It is asked once, when
    // the first text that needs a stand-in is shown (the font look-up is not free),
    // and again after each new check is set. Without a check the pictures are used.
    static void setPictureCheck(std::function<bool()> check);
    // True when of(text) differs from text.
    static bool needsStandIns(const QString& text);
    // The text with every control character replaced; the same string (shared, no
    // copy) when there is none. A null text stays null.
    static QString of(const QString& text);
    // The real name a user meant by editing of(original) into editedText: what is
    // left unchanged at the start and at the end keeps the original characters
    // (control characters included), what was typed in between is taken as typed.
    // So an untouched text gives back original, and deleting a stand-in deletes
    // the control character it stood for.
    static QString edited(const QString& original, const QString& editedText);
};

} // namespace qb
