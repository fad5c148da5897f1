#pragma once

#include "core/sync/SyncCategory.h"
#include "core/sync/SyncChange.h"

#include <QDateTime>
#include <QHash>
#include <QString>

namespace qb {

class SyncPackage;
class SyncPlan;

// Settings-sync data as text for the user, in the catalog's current language and the
// current locale and time zone: category titles, change kinds and hints, one line per
// item, the notes under the import preview, the export summary, time stamps, setting
// labels and theme names. Pure functions; nothing is kept between calls, so a call after
// a language change answers in the new language.
class SyncTexts {
public:
    static QString categoryTitle(SyncCategory category);
    static QString kindText(SyncChangeKind kind);
    static QString kindHint(SyncChangeKind kind);
    static QString describe(const SyncChange& change);
    static QString notes(const SyncPlan& plan, bool passwordsUnavailable, int skippedPasswords);
    static QString summary(const SyncPackage& package);
    // Local "yyyy-MM-dd HH:mm".
    static QString localTime(const QDateTime& instant);
    // Without surrounding blanks and colons.
    static QString label(const QString& text);
    static QString themeName(const QString& value);

    // Program-setting key to the catalog key of its label in the settings window.
    static const QHash<QString, QString>& settingLabelKeys();
};

} // namespace qb
