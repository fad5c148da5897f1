#pragma once

namespace qb {

// The program reads and writes text as UTF-8 everywhere, but the C libraries beneath it
// (Xlib's window titles, libarchive's names, iconv's defaults) take their character set
// from the process's LC_CTYPE, which a fresh system or a cron job leaves at "C" (ASCII):
// a title then reaches the X server as mojibake and a name outside ASCII cannot be
// converted. Called once after the application object exists (it sets the locale from
// the environment first), this switches LC_CTYPE alone to the UTF-8 form of the locale
// in force (or C.UTF-8), as newer Qt versions do themselves; sorting, messages, numbers
// and the environment of child processes stay as the user has them. Nothing changes
// when the character set already is UTF-8.
class Utf8CharacterLocale {
public:
    // True when LC_CTYPE is UTF-8 afterwards.
    static bool ensure();
};

} // namespace qb
