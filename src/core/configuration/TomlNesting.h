#pragma once

#include <string_view>

namespace qb {

// The TOML library parses nested arrays, inline tables and dotted keys by recursion and
// grows slower than linearly with each level: a file of a few kilobytes nested a few
// thousand levels deep ran it out of stack, and a key of 20,000 dotted parts took
// minutes. Documents come from other computers too (sync packages, LAN peers), so
// before the library sees a text this scanner measures how deep the text nests, in one
// pass and without allocating. Real documents nest a few levels.
class TomlNesting {
public:
    // How deep tables and arrays nest: one for each open array or inline table, plus
    // the parts of the dotted keys that lead to them. Strings and comments do not
    // count. A malformed text is measured as well as it can be (the parser rejects it).
    static int depth(std::string_view text);

    // Throws FormatException when the text nests deeper than limit.
    static void check(std::string_view text, int limit = kLimit);

    static constexpr int kLimit = 64;
};

} // namespace qb
