#pragma once

#include "core/configuration/TomlValue.h"

#include <QByteArray>
#include <QString>

namespace qb {

// The canonical text of a TOML value, on which value comparison and fingerprints rest:
// s<len>:<text>, b0/b1, i<n>;, d<shortest round-trip>;, {<len>:<key><value>...} with
// keys in ordinal order, [<elements>], ? for nothing. Tables compare equal whatever
// their key order; 1.0 and 1 do not.
class SyncValues {
public:
    static QString canonical(const TomlValue& value);
    static void append(QString& builder, const TomlValue& value);
    // SHA-256 of the canonical text's UTF-8 bytes, 64 upper-case hexadecimal digits.
    static QString fingerprint(const TomlValue& value);
    // HMAC-SHA-256 under key; an empty key is an argument error naming "key".
    static QString secretFingerprint(const TomlValue& value, const QByteArray& key);
    static bool areEqual(const TomlValue& a, const TomlValue& b);
    // Strings, booleans, integers, floats, and tables and arrays made only of them.
    static bool isSupported(const TomlValue& value);
    // The shortest digits that read back to the same double, plain or with an exponent.
    static QString floatText(double value);
    // Record identity: same kind, same scalar, same table or array object.
    static bool identical(const TomlValue& a, const TomlValue& b);
};

} // namespace qb
