#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace qb {

// Reads one environment variable: its value, or nothing when it is not set. Resolvers
// take one so that tests can pass their own environment.
using EnvironmentLookup = std::function<std::optional<QString>(const QString& name)>;

class ProcessEnvironment {
public:
    // The lookup over this process's environment; values are decoded losslessly, as
    // they often hold paths.
    static EnvironmentLookup lookup();
};

} // namespace qb
