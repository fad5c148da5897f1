#include "core/configuration/SettingsStore.h"

#include "core/Exception.h"
#include "core/configuration/UserHome.h"

namespace qb {

namespace {

const QString productFolder = QStringLiteral("QuillBarrow");

QString join(const QString& base, std::initializer_list<QString> parts) {
    QString out = base;
    for (const QString& part : parts) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('/')) && !out.endsWith(QLatin1Char('\\')))
            out += QLatin1Char('/');
        out += part;
    }
    return out;
}

std::optional<QString> nonEmpty(const EnvironmentLookup& environment, const char* name) {
    std::optional<QString> value = environment(QString::fromLatin1(name));
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

QString SettingsStore::resolveConfigDirectory() {
    return resolveConfigDirectory(ProcessEnvironment::lookup(), UserHome::directory(), currentPlatform());
}

QString SettingsStore::resolveConfigDirectory(const EnvironmentLookup& environment, const QString& home,
                                              ConfigPlatform platform) {
    if (!environment)
        throw ArgumentNullException(QStringLiteral("environment"));
    if (const auto overridden = nonEmpty(environment, "QUILLBARROW_CONFIG_DIR"))
        return UserHome::expand(*overridden, home);
    switch (platform) {
    case ConfigPlatform::MacOS:
        return join(home, {QStringLiteral("Library"), QStringLiteral("Application Support"), productFolder});
    case ConfigPlatform::Windows:
        if (const auto appData = nonEmpty(environment, "APPDATA"))
            return join(*appData, {productFolder});
        return join(home, {QStringLiteral("AppData"), QStringLiteral("Roaming"), productFolder});
    case ConfigPlatform::Other:
        break;
    }
    if (const auto xdg = nonEmpty(environment, "XDG_CONFIG_HOME"))
        return join(UserHome::expand(*xdg, home), {productFolder});
    return join(home, {QStringLiteral(".config"), productFolder});
}

QString SettingsStore::resolveLocalDirectory() {
    return resolveLocalDirectory(ProcessEnvironment::lookup(), UserHome::directory(), currentPlatform());
}

QString SettingsStore::resolveLocalDirectory(const EnvironmentLookup& environment, const QString& home,
                                             ConfigPlatform platform) {
    if (!environment)
        throw ArgumentNullException(QStringLiteral("environment"));
    if (platform != ConfigPlatform::Windows || nonEmpty(environment, "QUILLBARROW_CONFIG_DIR"))
        return resolveConfigDirectory(environment, home, platform);
    if (const auto localAppData = nonEmpty(environment, "LOCALAPPDATA"))
        return join(*localAppData, {productFolder});
    return join(home, {QStringLiteral("AppData"), QStringLiteral("Local"), productFolder});
}

} // namespace qb
