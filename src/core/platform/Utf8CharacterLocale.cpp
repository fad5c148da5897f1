/*
 * Switches the process's LC_CTYPE to a UTF-8 locale by trying names built from the current one,
 * and asks the C library after each switch which character set is really in force.
 */
#include "core/platform/Utf8CharacterLocale.h"

#include <QByteArray>

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace qb {

namespace {

bool characterSetIsUtf8() {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
}

} // namespace

bool Utf8CharacterLocale::ensure() {
    if (characterSetIsUtf8())
        return true;
    // Copied into a QByteArray because setlocale may reuse its own buffer on the next call, and
    // the loop below calls it again.
    QByteArray name = std::setlocale(LC_CTYPE, nullptr);
    // "de_DE.ISO-8859-1@euro" becomes "de_DE.UTF-8"; "C" and "POSIX" become C.UTF-8.
    if (const qsizetype at = name.indexOf('@'); at >= 0)
        name.truncate(at);
    if (const qsizetype dot = name.indexOf('.'); dot >= 0)
        name.truncate(dot);
    const QByteArray candidates[] = {name == "C" || name == "POSIX" ? QByteArray() : name + ".UTF-8",
                                     "C.UTF-8", "C.utf8"};
    for (const QByteArray& candidate : candidates) {
        if (!candidate.isEmpty() && std::setlocale(LC_CTYPE, candidate.constData()) && characterSetIsUtf8())
            return true;
    }
    return false;
}

} // namespace qb
