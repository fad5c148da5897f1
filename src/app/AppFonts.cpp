/*
 * Finds a font that really draws with fixed pitch by testing candidates in turn. fixedFont looks
 * the name up in a cache under a mutex and calls chooseFixedFont on a miss; that tries the
 * configured family, the system's font, the platform name from resolve and then the installed
 * families.
 */
#include "app/AppFonts.h"

#include "core/Exception.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QMutex>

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

namespace {

bool drawsFixedPitch(const QFont& font) {
    // QFontInfo describes the font Qt matched, not the one asked for, so a missing family replaced
    // by a proportional face fails here.
    return QFontInfo(font).fixedPitch();
}

QFont chooseFixedFont(const QString& configured) {
    if (!configured.isEmpty()) {
        QFont chosen(configured);
        chosen.setStyleHint(QFont::Monospace);
        if (drawsFixedPitch(chosen))
            return chosen;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    system.setStyleHint(QFont::Monospace);
    if (drawsFixedPitch(system))
        return system;
    QFont requested(AppFonts::resolve(QStringLiteral("")));
    requested.setStyleHint(QFont::Monospace);
    requested.setFixedPitch(true);
    if (drawsFixedPitch(requested))
        return requested;
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (!QFontDatabase::isFixedPitch(family) || QFontDatabase::isPrivateFamily(family))
            continue;
        QFont candidate(family);
        candidate.setStyleHint(QFont::Monospace);
        if (drawsFixedPitch(candidate))
            return candidate;
    }
    // Nothing passed the check: the system font is returned all the same, so the result may be
    // proportional.
    return system;
}

} // namespace

QFont AppFonts::fixedFont(const QString& configured) {
    static QMutex mutex;
    // Null and empty names compare equal in Qt, so both share one entry.
    static QHash<QString, QFont> chosen;
    // Held through the choice too, so threads asking together do not repeat the scan.
    const QMutexLocker lock(&mutex);
    const auto found = chosen.constFind(configured);
    if (found != chosen.constEnd())
        return *found;
    QFont font = chooseFixedFont(configured);
    chosen.insert(configured, font);
    return font;
}

} // namespace qb
