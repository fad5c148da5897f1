#pragma once

#include "core/configuration/TomlValue.h"

#include <QString>

namespace qb {

class Settings {
public:
    // The program's one TOML text codec; settings, network-mount memory, LAN messages
    // and sync packages all go through it. Parse errors are FormatException with the
    // library's diagnostics; empty text is an empty table.
    static QString serialize(const TomlTablePtr& document);
    static TomlTablePtr parseDocument(const QString& toml);
};

} // namespace qb
