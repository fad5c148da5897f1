/*
 * Collects the system's interface languages, skipping empty ones, then appends the default
 * locale's name with a hyphen, so de_DE becomes de-DE.
 */
#include "core/platform/SystemLanguages.h"

#include <QLocale>

namespace qb {

QStringList SystemLanguages::preferred() {
    QStringList languages;
    for (const QString& language : QLocale::system().uiLanguages()) {
        if (!language.isEmpty())
            languages << language;
    }
    QString current = QLocale().name();
    current.replace(QLatin1Char('_'), QLatin1Char('-'));
    languages << current;
    return languages;
}

} // namespace qb
