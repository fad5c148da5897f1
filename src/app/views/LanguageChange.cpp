/*
 * Connects a callback to the catalog's change signal, letting only the name "Item[]" through; the
 * callback lives inside the connection, together with whatever it captured.
 */
#include "app/views/LanguageChange.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

void LanguageChange::follow(QObject* owner, std::function<void()> retext) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    QObject::connect(&Loc::instance(), &Loc::propertyChanged, owner,
                     [retext = std::move(retext)](const QString& name) {
                         if (name == QLatin1String("Item[]"))
                             retext();
                     });
}

} // namespace qb
