#pragma once

#include <clocale>
#include <locale.h>

namespace qb {

// libarchive turns entry names into and out of the character set of the calling
// thread's locale: under the C locale of a fresh system a UTF-8 name cannot be
// converted, 7z and RAR names come out empty, and a pax path set as UTF-8 crashes the
// tar writer. Every archive handle is therefore made and used inside this scope, which
// gives the calling thread the C.UTF-8 character set (other categories stay "C") and
// puts the thread's own locale back at its end. Names are then the same bytes, and an
// archive the same archive, whatever locale the program runs under; a name that is not
// UTF-8 is still stored as its bytes (pax "hdrcharset=BINARY"). Costs one uselocale
// call each way; the locale object is made once per process.
class LibArchiveLocale {
public:
    LibArchiveLocale();
    ~LibArchiveLocale();
    LibArchiveLocale(const LibArchiveLocale&) = delete;
    LibArchiveLocale& operator=(const LibArchiveLocale&) = delete;

private:
    locale_t previous_ = nullptr;
};

} // namespace qb
