#pragma once

#include "core/configuration/EnvironmentLookup.h"

#include <QString>

namespace qb {

// The platforms whose configuration folders the program knows.
enum class ConfigPlatform { MacOS = 0, Windows = 1, Other = 2 };

class SettingsStore {
public:
    static constexpr ConfigPlatform currentPlatform() {
#if defined(Q_OS_MACOS)
        return ConfigPlatform::MacOS;
#elif defined(Q_OS_WIN)
        return ConfigPlatform::Windows;
#else
        return ConfigPlatform::Other;
#endif
    }

    static QString resolveConfigDirectory();
    static QString resolveConfigDirectory(const EnvironmentLookup& environment, const QString& home,
                                          ConfigPlatform platform);
    static QString resolveLocalDirectory();
    static QString resolveLocalDirectory(const EnvironmentLookup& environment, const QString& home,
                                         ConfigPlatform platform);
};

} // namespace qb
