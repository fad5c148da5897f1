#include "core/configuration/TomlNesting.h"

#include "core/Exception.h"

#include <algorithm>
#include <vector>

namespace qb {

namespace {

// Skips a string that starts at i (at its first quote) and returns the index just past it.
size_t skipString(std::string_view text, size_t i) {
    const char quote = text[i];
    const bool basic = quote == '"';
    if (text.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        // Multi-line: ends at the first three quotes not escaped; up to two more quotes
        // right before them belong to the content.
        size_t j = i + 3;
        while (j < text.size()) {
            if (basic && text[j] == '\\') {
                j += 2;
                continue;
            }
            if (text.substr(j, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
                j += 3;
                for (int extra = 0; extra < 2 && j < text.size() && text[j] == quote; ++extra)
                    ++j;
                return j;
            }
            ++j;
        }
        return text.size();
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] != quote && text[j] != '\n') {
        if (basic && text[j] == '\\')
            ++j;
        ++j;
    }
    return std::min(j + 1, text.size());
}

} // namespace

int TomlNesting::depth(std::string_view text) {
    // Open arrays and inline tables, each with the level of its contents.
    struct Open {
        char kind;
        int level;
    };
    std::vector<Open> open;
    bool inKey = true;     // a key is being read (at a line start, after '{' or a ',' in a table)
    bool inHeader = false; // the key of a [table] or [[array of tables]] header
    int keyParts = 1;
    int tableLevel = 0; // the level of the keys below the last [table] header
    int deepest = 0;
    const auto base = [&] { return open.empty() ? tableLevel : open.back().level; };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = skipString(text, i);
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\n') {
            if (open.empty()) {
                inKey = true;
                inHeader = false;
                keyParts = 1;
            }
            ++i;
            continue;
        }
        if (inKey) {
            if (c == '.') {
                ++keyParts;
                deepest = std::max(deepest, base() + keyParts);
            } else if (c == '[' && open.empty() && !inHeader) {
                inHeader = true;
                tableLevel = 0;
                deepest = std::max(deepest, 1);
            } else if (c == ']' && inHeader) {
                inKey = false;
                tableLevel = keyParts;
            } else if (c == '=') {
                inKey = false;
                deepest = std::max(deepest, base() + keyParts);
            } else if (c == '}' && !open.empty() && open.back().kind == '{') {
                open.pop_back();
                inKey = false;
            }
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            const bool inArray = !open.empty() && open.back().kind == '[';
            // An array's elements are one level below it; a key's value is at the key's level.
            const int level = inArray ? base() + 1 : base() + keyParts;
            open.push_back({c, level});
            deepest = std::max(deepest, level);
            if (c == '{') {
                inKey = true;
                keyParts = 1;
            }
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().kind == '{') {
            inKey = true;
            keyParts = 1;
        }
        ++i;
    }
    return deepest;
}

void TomlNesting::check(std::string_view text, int limit) {
    if (depth(text) > limit)
        throw FormatException(
            QStringLiteral("Dokument TOML jest zagnieżdżony głębiej niż na %1 poziomów.").arg(limit));
}

} // namespace qb
