/*
 * Runs exports, previews and imports against the settings store, holding its write lock from the
 * load to the last save. The shared first step turns the loaded settings into items and lets the
 * sync state track them, so packages and plans start from the current settings. An import does not
 * trust the earlier preview: it plans again and keeps the chosen changes that still match.
 * Password results arrive in a separate later call, after the caller has written to the keychain.
 */
#include "core/sync/SettingsSync.h"

#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/configuration/TomlValues.h"
#include "core/sync/SyncItems.h"

#include <QFileInfo>

namespace qb {

namespace {

struct Prepared {
    Settings settings;
    QList<SyncItem> items;
    SyncState state;
};

// Call it with the write lock held. It changes the state in memory but does not save it, so each
// caller decides when: export and plan save at once, apply waits until the settings are written.
Prepared prepare(const SettingsStore& store, const Settings& settings, const SyncContext& context) {
    Prepared out{
        settings,
        SyncItems::fromSettings(settings, context.platform, context.homeDirectory, context.passwords),
        SettingsSync::loadState(store)};
    // observed() and unread() tell the state which categories and password keys this run could not
    // see, so that a value that was not read can be told from one that is gone.
    out.state.track(out.items, context.observed(), context.now, context.secretKey, context.unread());
    return out;
}

// UTC keeps the package's timestamp independent of this computer's time zone.
QDateTime instantOf(qint64 unixMilliseconds) {
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds, Qt::UTC);
}

} // namespace

const QStringList& SettingsSync::sections() {
    static const QStringList names = {QStringLiteral("general"),     QStringLiteral("panels"),
                                      QStringLiteral("connections"), QStringLiteral("terminals"),
                                      QStringLiteral("favorites"),   QStringLiteral("shortcuts")};
    return names;
}

SyncState SettingsSync::loadState(const SettingsStore& store) {
    const QFileInfo settingsFile(store.settingsPath());
    // A zero-length settings file counts as no file. State left in the directory is then not read,
    // so it is not matched against a configuration that is starting over.
    if (settingsFile.exists() && settingsFile.size() > 0)
        return SyncState::load(store.configDirectory());
    return SyncState::createNew();
}

SyncPackage SettingsSync::exportPackage(SettingsStore& store, const QSet<SyncCategory>& categories,
                                        const SyncContext& context, const QString& appVersion,
                                        const QString& deviceName,
                                        std::optional<std::chrono::milliseconds> lockWait) {
    FileLock::Handle lock = store.acquireWriteLock(lockWait.value_or(SettingsStore::defaultLockTimeout));
    Prepared prepared = prepare(store, store.load(), context);
    // Saved before the package is built, so whatever the package takes from the state is already
    // recorded on this computer.
    prepared.state.save(store.configDirectory());
    const QSet<SyncCategory> observed = context.observed();
    QSet<SyncCategory> exported;
    for (const SyncCategory category : categories) {
        // Requested categories that were not observed drop out silently. Asking for connections
        // and passwords without a secret key gives a package created for connections alone.
        if (observed.contains(category))
            exported.insert(category);
    }
    return SyncPackage::create(prepared.state, prepared.items, exported, appVersion, deviceName,
                               context.platform, instantOf(context.now));
}

SyncPlan SettingsSync::plan(SettingsStore& store, const SyncPackage& package,
                            const QSet<SyncCategory>& selected, const SyncContext& context) {
    FileLock::Handle lock = store.acquireWriteLock();
    Prepared prepared = prepare(store, store.load(), context);
    // A preview writes too: tracking may have changed the state, while the settings file stays as
    // it is.
    prepared.state.save(store.configDirectory());
    return SyncPlan::create(package, prepared.state, prepared.items, selected, context.platform,
                            context.secretKey);
}

SyncApplyResult SettingsSync::apply(SettingsStore& store, const SyncPackage& package,
                                    const QSet<SyncCategory>& selected, const QList<SyncChange>& chosen,
                                    const SyncContext& context) {
    // Matching on key and kind guards against edits made since the preview. If a change was
    // Updated then and is LocalNewer in the fresh plan, the pair differs and the change is left
    // out.
    QSet<QPair<QString, int>> wanted;
    for (const SyncChange& change : chosen)
        wanted.insert({change.key(), int(change.kind)});

    FileLock::Handle lock = store.acquireWriteLock();
    const TomlTablePtr document = store.loadDocument();
    Prepared prepared = prepare(store, Settings::fromDocument(document), context);
    const SyncPlan fresh = SyncPlan::create(package, prepared.state, prepared.items, selected,
                                            context.platform, context.secretKey);
    QList<SyncChange> kept;
    for (const SyncChange& change : fresh.changes()) {
        if (wanted.contains({change.key(), int(change.kind)}))
            kept.append(change);
    }
    SyncApplyResult result = fresh.apply(prepared.settings, prepared.state, kept, context.platform,
                                         context.homeDirectory, context.now);
    const TomlTablePtr written = result.settings.toDocument();
    // The new values are merged into the document loaded above. A section missing from the result
    // is skipped, which leaves its old table in place rather than removing it.
    for (const QString& section : sections()) {
        const TomlValue value = written->value(section);
        if (!value.isMissing())
            document->set(section, TomlValues::clone(value));
    }
    // The settings go first: an exception here skips the state save, so the state on disk does not
    // record changes that the settings file lacks.
    store.saveDocument(document);
    prepared.state.save(store.configDirectory());
    // Parsed again from the merged document, so the caller gets the settings as they were saved.
    result.settings = Settings::fromDocument(document);
    return result;
}

// The lock was released after apply while the caller wrote passwords, so the state is loaded
// afresh here instead of reusing the one apply saved. The adoptions come from apply's result and
// need no entry in written.
void SettingsSync::confirmPasswords(SettingsStore& store, const SyncApplyResult& result,
                                    const QList<SyncPasswordChange>& written, const QByteArray& secretKey,
                                    qint64 now) {
    if (secretKey.isEmpty())
        throw ArgumentNullException(QStringLiteral("secretKey"));
    FileLock::Handle lock = store.acquireWriteLock();
    SyncState state = loadState(store);
    SyncPlan::confirmPasswords(state, written, result.passwordAdoptions, secretKey, now);
    state.save(store.configDirectory());
}

} // namespace qb
