/*
 * Wraps getenv as an EnvironmentLookup, reading the variable at each call and keeping an unset one
 * apart from one set to nothing.
 */
#include "core/configuration/EnvironmentLookup.h"

#include "core/filesystems/LocalPath.h"

#include <cstdlib>

namespace qb {

EnvironmentLookup ProcessEnvironment::lookup() {
    return [](const QString& name) -> std::optional<QString> {
        const QByteArray key = name.toUtf8();
        const char* value = std::getenv(key.constData());
        if (value == nullptr)
            return std::nullopt;
        return LocalPath::decode(QByteArray(value));
    };
}

} // namespace qb
