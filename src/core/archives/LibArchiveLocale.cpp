#include "core/archives/LibArchiveLocale.h"

namespace qb {

namespace {

locale_t utf8CharacterLocale() {
    // Never freed: threads may hold it until the process ends.
    static const locale_t locale = [] {
        locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        // Older C libraries spell it without the hyphen, or not at all.
        if (!made)
            made = ::newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(nullptr));
        return made;
    }();
    return locale;
}

} // namespace

LibArchiveLocale::LibArchiveLocale() {
    if (const locale_t utf8 = utf8CharacterLocale())
        previous_ = ::uselocale(utf8);
}

LibArchiveLocale::~LibArchiveLocale() {
    if (previous_)
        ::uselocale(previous_);
}

} // namespace qb
