/*
 * Builds the settings package for a paired computer and sends it over an open connection. The
 * caller takes a slot from tryBegin, keeps it while it runs serve and then lets it go; serve does
 * not check for the slot itself. Data goes from the parsed request through exportPackage, which
 * narrows the categories, reads passwords if they are shared and encodes the package, to a
 * response message followed by the package bytes. Loading and exporting run on detached threads
 * through awaitWorker, so cancellation ends the waiting and not the work. After a complete
 * transfer the peer's entry is updated and the served callback is told.
 */
#include "network/lan/LanExport.h"

#include "core/Exception.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/platform/DeviceNames.h"
#include "core/scheduling/ITimeProvider.h"
#include "core/sync/SecretBytes.h"
#include "core/sync/SettingsSync.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncContext.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/IntervalLimiter.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanWire.h"

#include <QStringConverter>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace qb {

namespace {

const QString category = QStringLiteral("lan");
const QString passwordService = QStringLiteral("QuillBarrow FTP");

struct Token {
    LanPasswordsStatus status;
    const char* wire;
};
// One table serves both directions, so a status added here can be written and read back at once. A
// status missing here makes passwordsWireValue throw, and its token is then unknown to
// passwordsStatusOf.
constexpr Token tokens[] = {
    {LanPasswordsStatus::None, "none"},
    {LanPasswordsStatus::Included, "included"},
    {LanPasswordsStatus::Partial, "partial"},
    {LanPasswordsStatus::NotShared, "not_shared"},
    {LanPasswordsStatus::Unavailable, "unavailable"},
};

// Overwrites bytes in place, for every array that shares them: only for buffers this
// code made itself (deep copies), which may have been lent to a worker that still holds
// them. Writing through data() would detach and wipe a fresh copy instead.
void wipe(QByteArray& bytes) {
    // The zeros have to be written before clear(), which merely drops this array's hold on the
    // buffer and leaves the bytes as they were.
    if (!bytes.isEmpty())
        std::memset(const_cast<char*>(bytes.constData()), 0, std::size_t(bytes.size()));
    bytes.clear();
}

// Building from pointer and size forces a buffer of its own. An ordinary QByteArray copy shares
// the buffer, and wipe() on one of the two would then zero the other as well.
QByteArray deepCopy(const QByteArray& bytes) {
    return QByteArray(bytes.constData(), bytes.size());
}

void wipePasswords(SyncPasswords& passwords) {
    // The values are wiped while the map still holds them; clearing first would release the
    // strings with their text intact.
    for (auto it = passwords.begin(); it != passwords.end(); ++it)
        SecretBytes::wipe(it.value());
    passwords.clear();
}

// Gives the log a type name in place of the exception's message, so message text does not reach
// the log from here. Exceptions from outside the program's own hierarchy all become "Exception".
// The pointer must hold an exception, because rethrowing a null one is undefined.
QString typeNameOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        return error.typeName();
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// Runs work on a thread of its own and waits for it with token. When the token ends the
// wait the thread goes on alone; what it owns it cleans up itself.
template <class T> T awaitWorker(std::function<T()> work, const CancellationToken& token) {
    // Held jointly by the worker, the waiter and the cancellation callback, so it lives until the
    // last of them is finished, whichever that is. Everything in it is read and written under the
    // mutex.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        std::exception_ptr failure;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        std::optional<T> value;
        std::exception_ptr failure;
        // An exception leaving a thread function would end the whole program, so whatever work
        // throws is stored, and rethrown on the waiting thread.
        try {
            value.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        // The work has already run without the lock; it is held just to publish the outcome, so a
        // waiter that sees done also sees the value or the failure.
        std::lock_guard lock(shared->mutex);
        shared->value = std::move(value);
        shared->failure = failure;
        shared->done = true;
        shared->changed.notify_all();
    }).detach();
    // Registered before the mutex is taken below: a callback that runs during registration needs
    // that mutex itself. For the same reason the registration is declared before the lock, which
    // makes the lock go first when the function is left.
    CancellationRegistration registration = token.onCancel([shared] {
        // Without this lock the notification could fall between the waiter's check of the token
        // and its going to sleep, and would be lost.
        std::lock_guard lock(shared->mutex);
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->done || token.isCancellationRequested(); });
    // A finished result wins over a cancellation that arrives at the same moment: with done set,
    // the value or failure is delivered although the token has ended too.
    if (!shared->done)
        throw OperationCanceled();
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    return std::move(*shared->value);
}

} // namespace

namespace {

// Runs inside the constructor's initializer list, before the limiter is built from the time
// source. Settings and peers are required as well as the time source and the log.
const LanExportOptions& checked(const LanExportOptions& options) {
    if (!options.time || !options.log || !options.settings || !options.peers)
        throw ArgumentNullException(QStringLiteral("options"));
    return options;
}

} // namespace

// The limiter reads options_, so options_ has to stay declared before pulls_ in the class; members
// are initialized in declaration order, whatever order is written here.
LanExport::LanExport(LanExportOptions options)
    : options_(checked(options)), pulls_(options_.timeouts.pullInterval, options_.time, 1024) {}

LanExport::~LanExport() = default;

void LanExport::log(const QString& line) const {
    options_.log->write(line, category);
}

// Throws for a number outside the table, such as a status cast from 5, so an unknown status cannot
// go out as an empty token.
QString LanExport::passwordsWireValue(LanPasswordsStatus status) {
    for (const Token& token : tokens) {
        if (token.status == status)
            return QString::fromLatin1(token.wire);
    }
    throw ArgumentOutOfRangeException(QStringLiteral("status"), QString::number(int(status)),
                                      QStringLiteral("Nieznany stan haseł."));
}

// The comparison is exact and respects case: "partial" gives Partial, while "Partial" or an empty
// token gives nothing.
std::optional<LanPasswordsStatus> LanExport::passwordsStatusOf(const QString& token) {
    for (const Token& known : tokens) {
        if (token == QLatin1String(known.wire))
            return known.status;
    }
    return std::nullopt;
}

void LanExport::Slot::dispose() {
    // The exchange lets the first call alone free the serving. A slot disposed by hand is disposed
    // again by its destructor, and by then another computer may hold the serving, which a second
    // reset would wrongly release. The owner is a plain pointer, so the export must outlive its
    // slots.
    if (released_.exchange(true))
        return;
    owner_->busy_.store(0);
}

std::unique_ptr<LanExport::Slot> LanExport::tryBegin(const QString& peerKey) {
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    int expected = 0;
    // Claimed in one atomic step, so of two threads arriving together one gets the serving and the
    // other a null slot. It comes before the limiter because tryTake records the pull: asked
    // first, it would charge a computer that is then turned away as busy.
    if (!busy_.compare_exchange_strong(expected, 1))
        return nullptr;
    if (!pulls_.tryTake(peerKey)) {
        // The limiter refused, and no Slot exists yet to give the serving back, so it is done by
        // hand here.
        busy_.store(0);
        return nullptr;
    }
    return std::unique_ptr<Slot>(new Slot(this));
}

LanExport::Request LanExport::parse(const LanMessage& message) {
    Request request;
    for (const QString& token : message.tokens(QStringLiteral("want"), 16, 32)) {
        SyncCategory known;
        // Unknown categories are skipped and do not make the request bad. If none is known, want
        // stays empty and the package is built for no categories.
        if (SyncCategories::tryParse(token, known))
            request.want.insert(known);
    }
    // An absent name leaves deviceName unset, which later makes remember keep the stored name.
    if (message.has(QStringLiteral("name")))
        request.deviceName = DeviceNames::clean(message.text(QStringLiteral("name"), 64, 192));
    if (message.has(QStringLiteral("port")))
        request.port = int(message.integer(QStringLiteral("port"), 0, 65535));
    return request;
}

void LanExport::serve(const std::shared_ptr<LanConnection>& connection, const LanPeer& peer,
                      const LanMessage& message, const CancellationToken& token) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    const QString shortKey = LanWire::shortForm(peer.key());
    // Declared ahead of the steps that can fail or return, so the connection is disposed on all of
    // those ways out, and after the buffers below have been wiped.
    struct Disposal {
        LanConnection* connection;
        ~Disposal() { connection->dispose(); }
    } disposal{connection.get()};

    Request request;
    try {
        request = parse(message);
    } catch (const LanProtocolException&) {
        log(QStringLiteral("serving %1: bad request").arg(shortKey));
        LanWire::refuse(connection.get(), LanError::BadRequest, &options_.timeouts, token);
        return;
    }
    std::optional<QByteArray> handed = options_.syncKey ? options_.syncKey() : std::nullopt;
    // Without a sync key the serving ends with no answer; the peer just sees the connection go
    // away.
    if (!handed)
        return;
    QByteArray key = deepCopy(*handed);
    // The handed copy may share its buffer with the giver's; only this array is cleared.
    handed->fill('\0');
    handed.reset();

    Result result;
    // Refers to result.package itself and not to a copy, so it also covers the bytes that the
    // later assignment to result moves in.
    struct Wiping {
        QByteArray& key;
        QByteArray& package;
        ~Wiping() {
            wipe(key);
            wipe(package);
        }
    } wiping{key, result.package};

    try {
        result = exportPackage(request.want, peer, key, shortKey, token);
        if (result.error) {
            const QString code = LanErrors::wireCode(*result.error).value_or(QString());
            log(QStringLiteral("serving %1 refused: %2").arg(shortKey, code));
            LanWire::refuse(connection.get(), *result.error, &options_.timeouts, token);
            return;
        }
        const QString status = passwordsWireValue(result.passwords);
        const LanMessage response = LanMessage::create(
            QStringLiteral("sync_response"),
            {{QStringLiteral("passwords"), status}, {QStringLiteral("skipped"), result.skipped}});
        // The order is part of the exchange: the response describes the package that follows it.
        // The two sends have separate time limits.
        connection->send(response.rawView(), options_.timeouts.step, token);
        connection->send(result.package, options_.timeouts.package, token);
        wipe(result.package);
        connection->close(options_.timeouts.closeDrain);
        // Reached after both sends and the close have gone through; a LanSyncException before this
        // point skips the update and the served callback.
        remember(peer, *connection, request, shortKey);
        log(QStringLiteral("served %1 (passwords: %2)").arg(shortKey, status));
        // Looked up again so the event carries what remember has just stored. If the pairing was
        // removed meanwhile, the entry the serving started with is used.
        const std::optional<LanPeer> current = options_.peers->find(peer.key());
        if (options_.served) {
            options_.served(LanServedEventArgs{(current ? *current : peer).toInfo(),
                                               result.passwords == LanPasswordsStatus::Included ||
                                                   result.passwords == LanPasswordsStatus::Partial});
        }
    } catch (const LanSyncException& interrupted) {
        // The LAN failure ends here with a log line. OperationCanceled is not caught and goes on
        // to the caller, with the guards above still cleaning up.
        log(QStringLiteral("serving %1 interrupted: %2").arg(shortKey, LanErrors::name(interrupted.error())));
    }
}

LanExport::Result LanExport::exportPackage(const QSet<SyncCategory>& want, const LanPeer& peer,
                                           const QByteArray& key, const QString& shortKey,
                                           const CancellationToken& token) {
    Result result;
    std::shared_ptr<SettingsStore> store = options_.settings;
    std::optional<Settings> settings;
    try {
        // The worker captures the shared pointer by value, so the store stays alive even if this
        // function has stopped waiting and returned.
        settings = awaitWorker<Settings>([store] { return store->load(); }, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        log(QStringLiteral("serving %1: settings unreadable (%2)")
                .arg(shortKey, typeNameOf(std::current_exception())));
        result.error = LanError::Internal;
        return result;
    }

    // Both sides must agree: a category asked for but not selected here is left out, and so is one
    // selected here but not asked for.
    QSet<SyncCategory> categories = settings->sync.selected() & want;
    std::optional<SyncKeychainPasswords> read;
    if (categories.contains(SyncCategory::Passwords)) {
        if (!peer.sharePasswords) {
            result.passwords = LanPasswordsStatus::NotShared;
            // Taking the category out lets the other settings still be sent, with the status
            // telling the peer why passwords are missing.
            categories.remove(SyncCategory::Passwords);
        } else {
            try {
                QStringList names;
                for (const FtpConnectionInfo& connection : settings->connections)
                    names.append(connection.name);
                const ConnectionPasswords passwords(options_.credentials, passwordService);
                // The reader's worker may outlive its time budget holding the key it was
                // given: it gets a copy of its own, wiped here either way.
                QByteArray lent = deepCopy(key);
                struct Lent {
                    QByteArray& bytes;
                    ~Lent() { wipe(bytes); }
                } lentWipe{lent};
                read = SyncSecrets::readPasswordsWithoutPrompts(
                    passwords, names, store->configDirectory(), lent,
                    std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeouts.keychainRead),
                    token);
                // With five connections of which two could not be read, the status is Partial and
                // skipped is 2; with none unreadable it is Included and skipped is 0.
                result.passwords =
                    read->unreadable.isEmpty() ? LanPasswordsStatus::Included : LanPasswordsStatus::Partial;
                result.skipped = int(read->unreadable.size());
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const CredentialStoreException&) {
                // A store that cannot be used does not fail the serving: the partial reading is
                // dropped and the package goes out without passwords. Other failures below end the
                // same way but are logged with their type.
                read.reset();
                result.passwords = LanPasswordsStatus::Unavailable;
                categories.remove(SyncCategory::Passwords);
            } catch (...) {
                log(QStringLiteral("serving %1: reading passwords failed (%2)")
                        .arg(shortKey, typeNameOf(std::current_exception())));
                read.reset();
                result.passwords = LanPasswordsStatus::Unavailable;
                categories.remove(SyncCategory::Passwords);
            }
        }
    }

    SyncContext context;
    context.platform = options_.platform;
    context.homeDirectory = options_.homeDirectory;
    context.now = options_.time->utcNow().toMSecsSinceEpoch();
    if (read) {
        SyncPasswords passwords;
        for (auto it = read->passwords.cbegin(); it != read->passwords.cend(); ++it)
            passwords.insert(it.key(), it.value());
        context.passwords = std::move(passwords);
        // The worker wipes this key when it finishes, perhaps while serve still holds its own, so
        // the two must not share a buffer.
        context.secretKey = deepCopy(key);
        context.unreadablePasswords = read->unreadable;
        for (auto it = read->passwords.begin(); it != read->passwords.end(); ++it)
            SecretBytes::wipe(it.value());
        wipe(read->key);
        read.reset();
    }

    const QString appVersion = options_.appVersion;
    const QString deviceName = options_.deviceName;
    const auto lockWait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeouts.exportLock);
    // The worker owns the only other copy of the key and the passwords: it wipes them when
    // it is done, also after this serving stopped waiting for it.
    auto owned = std::make_shared<SyncContext>(std::move(context));
    // Replaces the moved-from context, so nothing of the secrets stays reachable from this
    // function.
    context = SyncContext();
    std::optional<SyncPackage> package;
    try {
        package = awaitWorker<SyncPackage>(
            [store, categories, owned, appVersion, deviceName, lockWait] {
                // Destroyed when the lambda is left, after the export has used the secrets and
                // also when it throws.
                struct Cleanup {
                    SyncContext& context;
                    ~Cleanup() {
                        if (context.secretKey)
                            wipe(*context.secretKey);
                        if (context.passwords)
                            wipePasswords(*context.passwords);
                    }
                } cleanup{*owned};
                return SettingsSync::exportPackage(*store, categories, *owned, appVersion, deviceName,
                                                   lockWait);
            },
            token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const LockTimeoutException&) {
        // Another holder kept the settings lock for the whole lockWait. A fresh Result is returned
        // so that no password status found earlier travels with the error.
        return Result{{}, LanPasswordsStatus::None, 0, LanError::Busy};
    } catch (...) {
        log(QStringLiteral("serving %1: export failed (%2)")
                .arg(shortKey, typeNameOf(std::current_exception())));
        return Result{{}, LanPasswordsStatus::None, 0, LanError::Internal};
    }

    QString text = package->toToml();
    // Stateless makes an incomplete surrogate pair at the end of the text an error instead of
    // keeping it for a next call.
    auto encoder = QStringEncoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    // Qt's encode() returns a lazy proxy, and the conversion runs when it is assigned to a
    // QByteArray. Declaring this with auto would put the encoding off until after the text is
    // wiped.
    QByteArray bytes = encoder.encode(text);
    SecretBytes::wipe(text);
    if (encoder.hasError()) {
        wipe(bytes);
        log(QStringLiteral("serving %1: export failed (EncoderFallbackException)").arg(shortKey));
        return Result{{}, LanPasswordsStatus::None, 0, LanError::Internal};
    }
    // The limit counts encoded bytes, not characters: 16777216 bytes still pass, one more is
    // refused as Internal.
    if (bytes.size() > packageLimit) {
        wipe(bytes);
        log(QStringLiteral("serving %1: settings too large").arg(shortKey));
        return Result{{}, LanPasswordsStatus::None, 0, LanError::Internal};
    }
    result.package = std::move(bytes);
    return result;
}

void LanExport::remember(const LanPeer& peer, const LanConnection& connection, const Request& request,
                         const QString& shortKey) {
    try {
        const QDateTime now = options_.time->utcNow();
        const std::optional<LanAddress> address = connection.remote().address.toIPv4();
        options_.peers->update(
            peer.key(),
            [&](const LanPeer& stored) {
                // Starts from the entry as stored now and not from the peer passed in, so changes
                // made to it during the transfer are kept.
                LanPeer changed = stored;
                changed.lastServed = now;
                if (address)
                    changed.address = address->toString();
                // Zero stands for a port that was not sent, and the stored one stays.
                if (request.port > 0)
                    changed.port = request.port;
                if (request.deviceName)
                    changed.name = *request.deviceName;
                return changed;
            },
            false, CancellationToken());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The package has already been delivered, so a failed update is logged and the serving
        // still counts as completed.
        log(QStringLiteral("serving %1: remembering the pull failed (%2)")
                .arg(shortKey, typeNameOf(std::current_exception())));
    }
}

} // namespace qb
