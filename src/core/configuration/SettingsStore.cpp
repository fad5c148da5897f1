/*
 * Works out the per-user settings folders for each platform, and loads, merges and saves
 * settings.toml. A write operation takes the lock file, reads the document afresh, puts its own
 * sections into it and hands it to saveDocument, which writes a temporary file, rotates the
 * backups and renames the new file into place. Errors are absorbed at the level of the write
 * operations, apart from running out of memory and a missing change function. The last known text
 * and its parsed form are shared between calls under knownMutex_, so an unchanged file need not be
 * parsed again.
 */
#include "core/configuration/SettingsStore.h"

#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/FileSystemException.h"

#include <QHash>
#include <QSet>

namespace qb {

namespace {

const QString productFolder = QStringLiteral("QuillBarrow");

// Adds a slash only where the text so far is not empty and does not already end in either kind of
// separator: "/home/u" and ".config" give "/home/u/.config", while an empty base gives a relative
// ".config".
QString join(const QString& base, std::initializer_list<QString> parts) {
    QString out = base;
    for (const QString& part : parts) {
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('/')) && !out.endsWith(QLatin1Char('\\')))
            out += QLatin1Char('/');
        out += part;
    }
    return out;
}

// A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls back to the
// home folder instead of giving a relative path.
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
    // The override wins on every platform and names the folder itself: productFolder is not added
    // to it, unlike the paths below.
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
    // The local folder differs from the configuration folder only on Windows, and there only
    // without the override. With the override set, both resolve to the same folder.
    if (platform != ConfigPlatform::Windows || nonEmpty(environment, "QUILLBARROW_CONFIG_DIR"))
        return resolveConfigDirectory(environment, home, platform);
    if (const auto localAppData = nonEmpty(environment, "LOCALAPPDATA"))
        return join(*localAppData, {productFolder});
    return join(home, {QStringLiteral("AppData"), QStringLiteral("Local"), productFolder});
}

} // namespace qb

// ---------------------------------------------------------------------------------
// Reading and writing settings.toml

#include "core/configuration/SettingsFiles.h"
#include "core/configuration/TomlNesting.h"
#include "core/configuration/TomlSyntaxException.h"
#include "core/configuration/TomlValues.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/ProcessEnd.h"

#include <QElapsedTimer>
#include <QUuid>

#include <algorithm>
#include <new>
#include <thread>

namespace qb {

namespace {

// A window that took its language from the system leaves the file's language key as it
// is on disk: absent, so the next start asks the system again, or the language another
// window chose meanwhile.
void keepLanguageOnDisk(const TomlTablePtr& current, const TomlTablePtr& general) {
    const TomlValue onDisk = current->value(QStringLiteral("general"));
    // A [general] that is absent or not a table gives a missing value, so the key is then removed
    // just as for a file without a language.
    const TomlValue language =
        onDisk.isTable() ? onDisk.table()->value(QStringLiteral("language")) : TomlValue();
    if (language.isMissing())
        general->remove(QStringLiteral("language"));
    else
        general->set(QStringLiteral("language"), language);
}

// The settings a write hands back keep the caller's language when the caller took it
// from the system, so the window goes on showing it and its later saves still leave the
// file's language alone.
Settings mergedSettings(const TomlTablePtr& document, const Settings& caller) {
    // Built from the saved document, not from the caller's settings, so the caller also receives
    // what other windows saved in the sections it did not write.
    Settings merged(document);
    if (!caller.hasExplicitLanguage) {
        merged.hasExplicitLanguage = false;
        merged.general.language = caller.general.language;
    }
    return merged;
}

// Formats as hours:minutes:seconds, with a seven-digit fraction only when there are odd
// milliseconds: 30000 gives 00:00:30, and 1500 gives 00:00:01.5000000, as 500 * 10000 is 5000000.
// Hours are not wrapped into days.
QString timeoutText(std::chrono::milliseconds timeout) {
    const qint64 ms = timeout.count();
    const qint64 seconds = ms / 1000;
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (ms % 1000 != 0)
        text += QStringLiteral(".%1").arg((ms % 1000) * 10000, 7, 10, QLatin1Char('0'));
    return text;
}

} // namespace

SettingsStore::SettingsStore(QString configDirectory, TransferLog* log)
    : configDirectory_(std::move(configDirectory)), log_(log) {
    // Checks the member because the parameter has been moved from. With an empty directory, join
    // would give a bare "settings.toml" relative to the working directory.
    if (configDirectory_.isEmpty())
        throw ArgumentException(QStringLiteral("configDirectory"),
                                QStringLiteral("The configuration directory must not be empty."));
    settingsPath_ = join(configDirectory_, {QStringLiteral("settings.toml")});
    lockPath_ = join(configDirectory_, {QStringLiteral(".settings.toml.lock")});
}

SettingsStore::~SettingsStore() {
    ProcessEnd::waitForData();
}

// Number 0 is the initial backup, which is not rotated; 1 is the newest rotated one and
// rotatedBackups the oldest.
QString SettingsStore::backupPath(int number) const {
    return settingsPath_ + QStringLiteral(".bak.") + QString::number(number);
}

void SettingsStore::logFailure(const QString& operation, const std::exception& error) {
    try {
        TransferLog& log = log_ ? *log_ : TransferLog::shared();
        log.write(QStringLiteral("Settings %1 failed for %2: %3")
                      .arg(operation, settingsPath_, QString::fromUtf8(error.what())),
                  QStringLiteral("error"));
    } catch (...) {
        // Logging is best effort; the caller already keeps its settings.
    }
}

void SettingsStore::refuseMalformed(const QString& operation, const TomlSyntaxException& error) {
    bool seen = false;
    // The exchange lets just one caller through, even when several threads meet the malformed file
    // at once; the others return without logging or touching the notice.
    if (!malformedSeen_.compare_exchange_strong(seen, true))
        return;
    // Raised to at least 1 because 0 and -1 have meanings of their own here; an error without a
    // usable line would otherwise give no notice.
    malformedLine_.store(std::max(error.line(), 1));
    try {
        TransferLog& log = log_ ? *log_ : TransferLog::shared();
        log.write(
            QStringLiteral("Settings %1 failed for %2: the file does not parse at line %3 and is left as "
                           "it is; nothing is saved until it is mended: %4")
                .arg(operation, settingsPath_, QString::number(std::max(error.line(), 1)),
                     QString::fromUtf8(error.what())),
            QStringLiteral("error"));
    } catch (...) {
        // Logging is best effort; the caller already keeps its settings.
    }
}

std::optional<int> SettingsStore::takeMalformedNotice() {
    int line = malformedLine_.load();
    // Whoever swaps the line for -1 owns the notice. A failed exchange reloads line, so a thread
    // that lost the race sees -1 and leaves with nothing, while a spurious failure just tries
    // again.
    while (line > 0 && !malformedLine_.compare_exchange_weak(line, -1)) {
    }
    if (line > 0)
        return line;
    return std::nullopt;
}

Settings SettingsStore::load() const {
    // A missing file names no language, so the window asks the system for one; the
    // defaults document below would name the default language.
    const std::optional<QByteArray> bytes = SettingsFiles::read(settingsPath_);
    if (!bytes)
        return Settings::defaults();
    return Settings(Settings::parseDocument(QString::fromUtf8(*bytes)));
}

TomlTablePtr SettingsStore::loadDocument() const {
    const std::optional<QByteArray> bytes = SettingsFiles::read(settingsPath_);
    // For a missing file the defaults become the starting document, so the first save writes them
    // along with the caller's sections.
    if (!bytes)
        return Settings::defaults().toDocument();
    if (TomlTablePtr known = knownDocument(*bytes))
        return known;
    TomlTablePtr parsed = Settings::parseDocument(QString::fromUtf8(*bytes));
    // A copy is remembered because the caller edits the returned table; sharing it would make the
    // remembered document disagree with its bytes.
    remember(*bytes, TomlValues::cloneTable(parsed));
    return parsed;
}

TomlTablePtr SettingsStore::knownDocument(const QByteArray& bytes) const {
    std::lock_guard lock(knownMutex_);
    // The null check matters for an empty file: its bytes equal the initial knownBytes_ although
    // nothing has been remembered yet.
    if (!knownDocument_ || knownBytes_ != bytes)
        return nullptr;
    return TomlValues::cloneTable(knownDocument_);
}

// Text and document are replaced together under the mutex, so a reader cannot pair one with the
// other's older version. The caller must not edit the document after handing it over.
void SettingsStore::remember(const QByteArray& bytes, TomlTablePtr document) const {
    std::lock_guard lock(knownMutex_);
    knownBytes_ = bytes;
    knownDocument_ = std::move(document);
}

FileLock::Handle SettingsStore::acquireWriteLock(std::chrono::milliseconds timeout) {
    // The lock file lies in this directory, which may not exist before the first save.
    SettingsFiles::makeDirectory(configDirectory_);
    QElapsedTimer stopwatch;
    stopwatch.start();
    for (;;) {
        try {
            return FileLock::acquire(lockPath_);
        } catch (const FileLockBusyException& busy) {
            // Tested after a failed attempt, so even a zero time-out tries once. Only a busy lock
            // is retried; other exceptions leave at once.
            if (stopwatch.elapsed() >= timeout.count())
                throw LockTimeoutException(QStringLiteral("Nie udało się uzyskać blokady ") + lockPath_ +
                                               QStringLiteral(" w ciągu ") + timeoutText(timeout) +
                                               QStringLiteral("."),
                                           busy.message());
        }
        std::this_thread::sleep_for(lockRetryInterval);
    }
}

// Replaces the named sections in the document on disk and leaves the others as they are there. The
// lock is held from before the read until the result is built, since a write by another process in
// between would be lost. It is released before a catch block runs, so logging does not hold up
// other writers.
Settings SettingsStore::saveSections(const Settings& settings, const QStringList& sections) {
    try {
        FileLock::Handle lock = acquireWriteLock();
        const TomlTablePtr current = loadDocument();
        const TomlTablePtr mine = settings.toDocument();
        for (const QString& name : sections) {
            if (!mine->contains(name))
                continue;
            // Cloned so that putting back the language from disk changes just the section being
            // saved, not the caller's document.
            const TomlValue section = TomlValues::clone(mine->value(name));
            if (name == QLatin1String("general") && !settings.hasExplicitLanguage && section.isTable())
                keepLanguageOnDisk(current, section.table());
            current->set(name, section);
        }
        saveDocument(current);
        return mergedSettings(current, settings);
    } catch (const std::bad_alloc&) {
        // bad_alloc and TomlSyntaxException need their own handlers ahead of the std::exception
        // one, which would otherwise log them as ordinary failures.
        throw;
    } catch (const TomlSyntaxException& error) {
        refuseMalformed(QStringLiteral("save"), error);
        return settings;
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("save"), error);
        return settings;
    }
}

// Applies change to settings read fresh from disk, so it builds on what other windows saved, and
// writes back only the named section; edits it makes elsewhere are dropped. On failure it is
// applied to the caller's copy instead, so the window still shows it. If the failure comes after
// the first call, change runs twice, on different objects, and must cope with that.
Settings SettingsStore::updateSection(Settings settings, const QString& section,
                                      const std::function<void(Settings&)>& change) {
    // Tested outside the try block, so this error reaches the caller instead of being logged as a
    // failed save.
    if (!change)
        throw ArgumentNullException(QStringLiteral("change"));
    try {
        FileLock::Handle lock = acquireWriteLock();
        const TomlTablePtr current = loadDocument();
        Settings fresh = Settings::fromDocument(current);
        change(fresh);
        const TomlTablePtr freshDocument = fresh.toDocument();
        if (freshDocument->contains(section))
            current->set(section, TomlValues::clone(freshDocument->value(section)));
        saveDocument(current);
        return mergedSettings(current, settings);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const TomlSyntaxException& error) {
        refuseMalformed(QStringLiteral("update of [%1]").arg(section), error);
        change(settings);
        return settings;
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("update of [%1]").arg(section), error);
        change(settings);
        return settings;
    }
}

std::optional<Settings>
SettingsStore::saveConnections(const Settings& settings,
                               const std::optional<QList<FtpConnectionInfo>>& previous) {
    try {
        FileLock::Handle lock = acquireWriteLock();
        const TomlTablePtr current = loadDocument();
        QList<FtpConnectionInfo> list = settings.connections;
        // Without previous there is no telling what other windows changed, so the caller's list
        // replaces the saved one.
        if (previous)
            list = mergeConnections(current, settings.connections, *previous);
        const TomlTablePtr section = TomlValues::ensureTable(current, QStringLiteral("connections"));
        QList<TomlTablePtr> tables;
        QStringList used;
        for (const FtpConnectionInfo& connection : list) {
            tables.append(connection.toTable());
            // Taken from the merged list, so categories of connections that another window added
            // are passed on too.
            used.append(connection.category);
        }
        section->set(QStringLiteral("saved"), TomlValue(TomlValues::tableListOf(tables)));
        SavedCategories::writeTo(section, SavedCategories::combine(settings.connectionCategories, used));
        saveDocument(current);
        Settings result = mergedSettings(current, settings);
        // Puts back the entries themselves in place of those rebuilt from their tables, so
        // anything a table does not carry is kept.
        result.connections = list;
        return result;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const TomlSyntaxException& error) {
        refuseMalformed(QStringLiteral("save of connections"), error);
        return std::nullopt;
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("save of connections"), error);
        return std::nullopt;
    }
}

// A three-way merge by name: previous is the common starting point, current is this window's list
// and document holds what others saved. With previous A, B, current A (edited), C and A, B, D on
// disk, the result is this window's A, then D, then C; B was removed here. A name edited on both
// sides keeps this window's version.
QList<FtpConnectionInfo> SettingsStore::mergeConnections(const TomlTablePtr& document,
                                                         const QList<FtpConnectionInfo>& current,
                                                         const QList<FtpConnectionInfo>& previous) {
    // Within one list a later entry of the same name wins.
    QHash<QString, FtpConnectionInfo> currentByName;
    for (const FtpConnectionInfo& c : current)
        currentByName.insert(c.name, c);
    QHash<QString, FtpConnectionInfo> previousByName;
    for (const FtpConnectionInfo& c : previous)
        previousByName.insert(c.name, c);

    QSet<QString> changedHere;
    for (auto it = currentByName.cbegin(); it != currentByName.cend(); ++it) {
        const auto before = previousByName.constFind(it.key());
        // A name absent from previous was added here and counts as changed.
        if (before == previousByName.cend() || !before->persistedEquals(it.value()))
            changedHere.insert(it.key());
    }
    QSet<QString> removedHere;
    for (auto it = previousByName.cbegin(); it != previousByName.cend(); ++it) {
        if (!currentByName.contains(it.key()))
            removedHere.insert(it.key());
    }

    const TomlValue section = document ? document->value(QStringLiteral("connections")) : TomlValue();
    const TomlValue saved = section.isTable() ? section.table()->value(QStringLiteral("saved")) : TomlValue();
    // With no saved list on disk there is nothing to merge with, and current is returned as given,
    // repeated names included.
    if (!saved.isArray())
        return current;

    QList<FtpConnectionInfo> result;
    QSet<QString> taken;
    for (const TomlTablePtr& table : TomlValues::tablesOf(saved)) {
        const FtpConnectionInfo onDisk = FtpConnectionInfo::fromTable(table);
        // Among repeated names on disk the first is kept, and entries without a name are dropped.
        if (onDisk.name.isEmpty() || taken.contains(onDisk.name) || removedHere.contains(onDisk.name))
            continue;
        const auto mine = currentByName.constFind(onDisk.name);
        // An entry not changed here takes the version on disk, which may hold another window's
        // edit. If both are equal as saved, the one in memory is used.
        if (mine != currentByName.cend() &&
            (changedHere.contains(onDisk.name) || mine->persistedEquals(onDisk)))
            result.append(*mine);
        else
            result.append(onDisk);
        taken.insert(onDisk.name);
    }
    // Adds what was changed here but is not on disk. An unchanged entry missing there was deleted
    // by another window and stays deleted. Walking the list, not the hash, keeps the caller's
    // order.
    for (const FtpConnectionInfo& c : current) {
        if (changedHere.contains(c.name) && !taken.contains(c.name)) {
            result.append(currentByName.value(c.name));
            taken.insert(c.name);
        }
    }
    return result;
}

void SettingsStore::writeOwnerOnly(const QString& path, const QByteArray& bytes, bool flushToDisk) {
    SettingsFiles::writeOwnerOnly(path, bytes, flushToDisk);
}

// Keeps the file as it was before the first save as backup 0 and does not replace it later. When
// there was no file, an empty backup takes the place, so a later save cannot pass off its own
// output as the initial state.
void SettingsStore::ensureInitialBackup() {
    const QString first = backupPath(0);
    try {
        if (SettingsFiles::exists(first))
            return;
        if (SettingsFiles::exists(settingsPath_))
            SettingsFiles::copy(settingsPath_, first, false);
        else
            SettingsFiles::writeOwnerOnly(first, QByteArray(), false);
    } catch (const FileSystemException&) {
        // A missing initial backup must not cost the user the save itself.
    }
}

void SettingsStore::rotateBackups() {
    try {
        // Runs from the oldest down: 4 to 5, 3 to 4, 2 to 3, 1 to 2, each rename replacing a file
        // already moved on. Going upwards would overwrite 2 with 1 before 2 had been moved.
        for (int number = rotatedBackups - 1; number >= 1; --number) {
            if (SettingsFiles::exists(backupPath(number)))
                SettingsFiles::rename(backupPath(number), backupPath(number + 1));
        }
        // Copied, not renamed, so settings.toml stays in place for readers that take no lock.
        SettingsFiles::copy(settingsPath_, backupPath(1), true);
    } catch (const FileSystemException&) {
        // Rotation stops where it failed; the save goes on.
    }
}

void SettingsStore::saveDocument(const TomlTablePtr& document) {
    if (!document)
        throw ArgumentNullException(QStringLiteral("document"));
    SettingsFiles::makeDirectory(configDirectory_);
    ensureInitialBackup();
    const QByteArray bytes = Settings::serialize(document).toUtf8();
    // Lies in the same directory, so the final rename stays within one file system. The random
    // part keeps the exclusive create from meeting a leftover file.
    const QString temporary =
        join(configDirectory_, {QStringLiteral(".settings.toml.") +
                                QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp")});
    // Set up before the write, so a partly written file is removed when an exception leaves. After
    // a successful rename the temporary name is gone and the removal does nothing.
    struct Cleanup {
        QString path;
        ~Cleanup() { SettingsFiles::removeQuietly(path); }
    } cleanup{temporary};

    // Flushed before the rename; otherwise a power cut could leave settings.toml naming a file
    // whose contents never reached the disk.
    SettingsFiles::writeOwnerOnly(temporary, bytes, true);
    if (SettingsFiles::exists(settingsPath_)) {
        std::optional<QByteArray> existing;
        try {
            existing = SettingsFiles::read(settingsPath_);
        } catch (const FileSystemException&) {
            // Unreadable counts as different.
        }
        // Returning before the rotation keeps repeated saves of the same text from pushing older
        // versions out of the backups.
        if (existing && *existing == bytes) {
            rememberWritten(bytes, document);
            return;
        }
        rotateBackups();
    }
    SettingsFiles::rename(temporary, settingsPath_);
    // The rename is itself a change to the directory, which must be synced for the new file to
    // survive a power cut.
    SettingsFiles::syncDirectory(configDirectory_);
    rememberWritten(bytes, document);
}

void SettingsStore::rememberWritten(const QByteArray& bytes, const TomlTablePtr& document) {
    // What the reader would make of the text, when that is certain without reading it;
    // otherwise the next read parses.
    TomlTablePtr written = Settings::writtenForm(document);
    // Text nested deeper than the limit is not remembered, so the next read goes through the
    // parser and gets its verdict.
    if (written && TomlNesting::depth(std::string_view(bytes.constData(), std::size_t(bytes.size()))) <=
                       TomlNesting::kLimit)
        remember(bytes, std::move(written));
}

} // namespace qb
