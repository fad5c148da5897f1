#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// Reads the translation catalog in the one plain shape it is written in: comments,
// a [language] header per table, and lines of "quoted.key" = "text", the text as a
// basic string on one line or between triple quotes over several. That takes a few
// milliseconds where the TOML library needs a fifth of a second, and the catalog is
// read before the first window shows.
//
// It accepts only what it fully understands and what the TOML library reads the same
// way; anything else (other kinds of strings or values, dotted keys, keys outside a
// language table, other tables, a repeated key or table, a control character, any
// syntax error) gives nothing, and the caller then parses the text as full TOML,
// which also words every error. So it never reports an error of its own.
class CatalogReader {
public:
    using Table = QHash<QString, QString>;
    using Tables = QHash<QString, Table>;

    // The tables of the languages named, each with its keys and texts, from UTF-8 text
    // (malformed UTF-8 and a byte-order mark are left to the TOML path as well).
    static std::optional<Tables> read(QByteArrayView utf8, const QStringList& languages);
};

} // namespace qb
