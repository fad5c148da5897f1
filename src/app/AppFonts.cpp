#include "app/AppFonts.h"

#include "core/Exception.h"

namespace qb {

QString AppFonts::resolve(const QString& configured) {
#if defined(Q_OS_MACOS)
    return resolve(configured, true, false);
#elif defined(Q_OS_WIN)
    return resolve(configured, false, true);
#else
    return resolve(configured, false, false);
#endif
}

QString AppFonts::resolve(const QString& configured, bool isMacOS, bool isWindows) {
    if (configured.isNull())
        throw ArgumentNullException(QStringLiteral("configured"));
    if (!configured.isEmpty())
        return configured;
    if (isMacOS)
        return QStringLiteral("Menlo");
    if (isWindows)
        return QStringLiteral("Consolas");
    return QStringLiteral("monospace");
}

} // namespace qb
