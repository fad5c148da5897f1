#pragma once

#include <QString>

namespace qb {

// Turns any computer name into a short, printable, single-line display name: the local
// computer's name and every name that arrives from another computer go through it.
class DeviceNames {
public:
    static constexpr int kMaxRunes = 64;
    static constexpr int kMaxUtf8Bytes = 192;

    // Never empty: "?" stands for a name of which nothing is left.
    static QString clean(const QString& name);
};

} // namespace qb
