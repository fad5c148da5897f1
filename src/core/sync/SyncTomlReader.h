#pragma once

#include "core/configuration/TomlValue.h"

#include <QStringView>

namespace qb {

// A reader of the TOML that the program's own writer lays out (bare or quoted keys,
// "[a.b]" and "[[a.b]]" headers, basic strings, decimal integers, floats, booleans,
// inline arrays and tables), made for packages of many megabytes: the general TOML
// library reads them several times slower than Python. It declines (nullptr) on the
// first thing outside that shape, valid or not, and the caller then reads the text with
// Settings::parseDocument, which also decides every error; so whatever it accepts reads
// exactly as the library reads it.
class SyncTomlReader {
public:
    static TomlTablePtr read(QStringView text);
};

} // namespace qb
