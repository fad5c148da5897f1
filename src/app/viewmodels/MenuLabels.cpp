/*
 * Turns catalog keys into captions for the two shared label sets and any further instance, and
 * forwards the catalog's indexer notices to whatever is bound.
 */
#include "app/viewmodels/MenuLabels.h"

#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

namespace qb {

MenuLabels::MenuLabels(bool useAccessKeys, QObject* parent) : QObject(parent), useAccessKeys_(useAccessKeys) {
    // A direct connection runs the handler inside the catalog's emit, so bindings have been
    // notified by the time that emit returns.
    connect(&Loc::instance(), &Loc::propertyChanged, this, &MenuLabels::onLocChanged, Qt::DirectConnection);
}

MenuLabels& MenuLabels::instance() {
    // Never released: bindings may read it until the process ends.
    static MenuLabels* labels = new MenuLabels(false);
    return *labels;
}

MenuLabels& MenuLabels::headers() {
    static MenuLabels* labels = new MenuLabels(false);
    return *labels;
}

QString MenuLabels::header(const QString& key, bool strip) {
    const QString text = Loc::tr(key);
    return strip ? MenuText::strip(text) : MenuText::toAccessKey(text);
}

void MenuLabels::onLocChanged(const QString& propertyName) {
    if (propertyName == QLatin1String("Item[]") || propertyName == QLatin1String("Item"))
        Q_EMIT propertyChanged(propertyName);
}

} // namespace qb
