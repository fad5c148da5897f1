#pragma once

#include "core/Exception.h"

namespace qb {

// A TOML text the library could not parse, with the line (from 1) its diagnostics point
// at, so that a user can be told where a hand-edited settings.toml went wrong. Caught as
// the FormatException it is wherever the line does not matter.
class TomlSyntaxException : public FormatException {
public:
    TomlSyntaxException(QString message, int line) : FormatException(std::move(message)), line_(line) {}
    int line() const noexcept { return line_; }
    QString typeName() const override { return QStringLiteral("TomlSyntaxException"); }

private:
    int line_;
};

} // namespace qb
