/*
 * Fetches a signed list of releases, picks the newest, streams its package to disk while hashing
 * it, and installs it. State is handed from step to step: checkAsync stamps its payload with the
 * Manager that made it, downloadAsync accepts only such a payload and records the finished file in
 * Manager::downloaded, and applyAndRestartAsync consumes that record, so they run in that order on
 * one object. Each of these coroutines holds its own reference to the Manager, which keeps the
 * network access alive if this object goes first. During a download, pieces pass from the reply to
 * one writing thread and their buffers come back for reuse.
 */
#include "app/services/ReleaseFeedUpdates.h"

#include "app/AppInfo.h"
#include "app/services/UpdateChannel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/updates/AppInstallRoot.h"
#include "core/updates/ReleaseFeed.h"

#include "UpdateBuildSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>
#include <qcoro/qcoronetwork.h>

#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <vector>

namespace qb {

namespace {

constexpr auto kRequestTimeout = std::chrono::minutes(30);
// A feed or signature larger than this is not ours.
constexpr qint64 kFeedLimit = 4 * 1024 * 1024;
// A package is written and hashed on its own thread in pieces small enough to stay in the
// processor's cache between the copy out of the reply, the digest and the write: whole
// replies copied out at once ran at a fraction of the network's speed. A few pieces are
// under way at a time, and the reply holds a few more, so that a slow disk holds the
// transfer back instead of filling memory.
constexpr qsizetype kPieceSize = 256 * 1024;
// Eight pieces of 256 KiB put at most 2 MiB on the way to the disk; with the reply's 1 MiB buffer,
// a download holds about 3 MiB whatever the size of the package.
constexpr std::size_t kPiecesInFlight = 8;
constexpr qint64 kReplyBuffer = 4 * kPieceSize;

// What a check hands out and the later steps take back. The owner pointer is compared and never
// dereferenced: it ties the payload to one Manager, so that a release found by another updater is
// not acted on.
class ReleasePayload final : public AppUpdatePayload {
public:
    ReleasePayload(const void* owner, ReleaseFeedEntry entry, QString url)
        : owner(owner), entry(std::move(entry)), url(std::move(url)) {}
    bool equals(const AppUpdatePayload& other) const override {
        const auto* release = dynamic_cast<const ReleasePayload*>(&other);
        return release && release->owner == owner && release->entry == entry && release->url == url;
    }

    const void* owner;
    ReleaseFeedEntry entry;
    QString url;
};

// The macro must expand to a string literal. An empty one is valid and turns updates off, because
// manager() and runStartupHook() both test for it.
QByteArray builtInPublicKey() {
    return QByteArrayLiteral(QB_UPDATE_PUBLIC_KEY_PEM);
}

// Deleter for the shared digest context. A shared_ptr runs its deleter even for a null pointer,
// which EVP_MD_CTX_free accepts, so a failed allocation needs no special case.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A piece of a package on its way to the disk; its bytes come back to be used again.
struct Piece {
    // Keeps its full capacity even when less was read into it; length says how much of it counts.
    QByteArray bytes;
    qint64 length = 0;
    // Empty when the write succeeded. A failure travels back as text instead of an exception, so
    // the download can settle the remaining pieces first.
    QString failure;
};

// Resumes a waiting download when its reply has more data or has finished. A ring with
// nobody waiting is dropped: the download looks at the reply before it waits.
class ReplyBell {
public:
    // Serves one waiter at a time, since a second call replaces the promise. Call it right after
    // finding the reply empty, with no co_await in between, or a ring could fall into the gap and
    // be lost.
    QFuture<void> waiting() {
        promise_.emplace();
        promise_->start();
        return promise_->future();
    }
    void ring() {
        if (promise_) {
            promise_->finish();
            promise_.reset();
        }
    }

private:
    std::optional<QPromise<void>> promise_;
};

// One GET under the transport rules; the reply is aborted when the token is cancelled.
class Request {
public:
    Request(QNetworkAccessManager& network, const QString& url, const CancellationToken& token)
        : reply_(start(network, url)), cancelled_(abortOnCancel(reply_.get(), token)) {}

    QNetworkReply* reply() const { return reply_.get(); }

    // After finished: the error of a failed request; cancellation when the token was.
    void check(const CancellationToken& token) const {
        // Cancellation comes first because it aborts the reply, which then carries an error too;
        // the other order would report a cancelled request as a failed update.
        token.throwIfCancelled();
        if (reply_->error() != QNetworkReply::NoError)
            throw UpdateException(reply_->errorString());
        // Only 200 passes, so a partial or empty success such as 206 or 204 is refused as well. A
        // reply without a status gives 0 and fails here too.
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200)
            throw UpdateException(QStringLiteral("%1: HTTP status %2").arg(reply_->url().toString()).arg(status));
    }

private:
    struct Later {
        void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
    };
    // The order of these two members matters: the registration is made from a reply that already
    // exists, and it is destroyed before the reply is scheduled for deletion.
    std::unique_ptr<QNetworkReply, Later> reply_;
    CancellationRegistration cancelled_;

    static QNetworkReply* start(QNetworkAccessManager& network, const QString& url) {
        if (!ReleaseFeedUpdates::isAllowedAddress(url))
            throw UpdateException(
                QStringLiteral("The address %1 is refused: updates come over HTTPS only.").arg(url));
        QNetworkRequest request{QUrl(url)};
        // Under this policy Qt holds each redirect until redirectAllowed is emitted, so the
        // handler below decides every hop. A loopback address that started over plain HTTP may
        // still be redirected to HTTPS only.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        // Qt takes milliseconds here, so 30 minutes become 1,800,000.
        request.setTransferTimeout(int(std::chrono::milliseconds(kRequestTimeout).count()));
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
            if (target.scheme() == QLatin1String("https"))
                Q_EMIT reply->redirectAllowed();
            else
                reply->abort();
        });
        return reply;
    }

    static CancellationRegistration abortOnCancel(QNetworkReply* reply, const CancellationToken& token) {
        // The abort is queued to the reply's own thread, so the token may be cancelled from
        // another one. With the reply as context, a call still queued when the reply is destroyed
        // is dropped.
        return token.onCancel(
            [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); });
    }
};

// For the feed and its signature, which are held whole in memory. The limit is tested while data
// arrives: exactly 4 MiB passes, one byte more aborts the request.
Task<QByteArray> fetchSmallAsync(QNetworkAccessManager* network, QString url, CancellationToken token) {
    Request request(*network, url, token);
    QNetworkReply* reply = request.reply();
    bool tooLong = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLong](qint64 received, qint64) {
        if (received > kFeedLimit && !tooLong) {
            // Set before the abort, so that a progress signal raised by the abort itself does not
            // abort again.
            tooLong = true;
            reply->abort();
        }
    });
    co_await reply;
    // Tested before check(), which would otherwise report the abort made here as a plain network
    // error.
    if (tooLong)
        throw UpdateException(QStringLiteral("%1 is too large.").arg(url));
    request.check(token);
    QByteArray body = reply->readAll();
    co_return body;
}

} // namespace

class ReleaseFeedUpdates::Manager {
public:
    Manager(QString feed, QString channel, QByteArray key, QString root, QThreadPool* writingPool)
        : feedUrl(std::move(feed)), channel(std::move(channel)), key(std::move(key)), root(std::move(root)),
          writing(writingPool ? writingPool : &ownWriting) {
        // One thread is what keeps the pieces in order; with two, the digest could take them in
        // the wrong sequence. A pool passed in from the settings has to keep the same rule.
        ownWriting.setMaxThreadCount(1);
    }

    QString feedUrl;
    QString channel;
    QByteArray key;
    AppInstallRoot root;
    QNetworkAccessManager network;
    QThreadPool ownWriting;
    // Writes and hashes downloads, one piece after the other.
    QThreadPool* writing;
    // The verified package of the last download and its release.
    std::optional<std::pair<ReleaseFeedEntry, QString>> downloaded;
};

ReleaseFeedUpdates::ReleaseFeedUpdates(std::optional<QString> feedBase)
    : ReleaseFeedUpdates(std::move(feedBase), buildSettings()) {}

ReleaseFeedUpdates::ReleaseFeedUpdates(std::optional<QString> feedBase, ReleaseFeedSettings settings)
    : feedBase_(std::move(feedBase)), settings_(std::move(settings)) {}

// A package that was downloaded but never applied goes with this object. Once an apply has
// started, the record is already empty and the file is left to the installing worker.
ReleaseFeedUpdates::~ReleaseFeedUpdates() {
    if (manager_ && manager_->downloaded)
        QFile::remove(manager_->downloaded->second);
}

// Leaves restart and writingPool at their defaults. An updater made from these settings alone
// therefore writes on its own pool, and its apply installs without restarting and returns false.
ReleaseFeedSettings ReleaseFeedUpdates::buildSettings() {
    ReleaseFeedSettings settings;
    settings.channel = UpdateChannel::current();
    settings.publicKeyPem = builtInPublicKey();
    settings.installRoot = AppInstallRoot::defaultPath();
    settings.runningVersion = AppInfo::version();
#ifdef Q_OS_LINUX
    // Readable before the application object exists, for the start-up hook.
    settings.runningExecutable = QStringLiteral("/proc/self/exe");
#else
    settings.runningExecutable = QCoreApplication::applicationFilePath();
#endif
    return settings;
}

void ReleaseFeedUpdates::runStartupHook() {
    // A build that cannot update owns no install root to tidy.
    const ReleaseFeedSettings settings = buildSettings();
    if (!settings.channel || settings.publicKeyPem.isEmpty())
        return;
    // The try covers the construction of the install root as well as the clean-up.
    try {
        AppInstallRoot(settings.installRoot).cleanUp(settings.runningExecutable);
    } catch (...) {
        // The clean-up never stops the start.
    }
}

bool ReleaseFeedUpdates::isAllowedAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Plain HTTP needs the name localhost or a literal loopback address. setAddress only parses
    // and looks nothing up, so another host name is refused even if it resolves to loopback.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

ReleaseFeedUpdates::Manager* ReleaseFeedUpdates::manager() const {
    if (managerMade_)
        return manager_.get();
    // Set before the early returns, so a null result is remembered too. The environment is read at
    // most once; changing the variable after the first call has no effect.
    managerMade_ = true;
    if (!settings_.channel || settings_.channel->trimmed().isEmpty() || settings_.publicKeyPem.isEmpty())
        return nullptr;
    // A blank base counts as none at each stage. For example, a constructor value of two spaces
    // falls through to the variable, and a blank variable falls through to the built-in address.
    std::optional<QString> base = feedBase_;
    if (!base || base->trimmed().isEmpty()) {
        const QString variable = qEnvironmentVariable("QUILLBARROW_RELEASES_URL");
        base = variable.trimmed().isEmpty() ? std::nullopt : std::optional(variable);
    }
    if ((!base || base->trimmed().isEmpty()) && UpdateChannel::builtInAddress().isEmpty())
        return nullptr;
    manager_ =
        std::make_shared<Manager>(UpdateChannel::feedUrl(*settings_.channel, base), *settings_.channel,
                                  settings_.publicKeyPem, settings_.installRoot, settings_.writingPool);
    return manager_.get();
}

bool ReleaseFeedUpdates::isInstalled() const {
    Manager* updater = manager();
    return updater && updater->root.versionOfExecutable(settings_.runningExecutable).has_value();
}

Task<std::optional<AppUpdateInfo>> ReleaseFeedUpdates::checkAsync(CancellationToken token) {
    // The shared reference, not the raw pointer, is what survives the waits below: the network
    // manager lives inside it.
    std::shared_ptr<Manager> updater = manager() ? manager_ : nullptr;
    if (!updater)
        co_return std::nullopt;
    token.throwIfCancelled();
    // This object may go with its window while a request runs: nothing of it is
    // used after the first wait.
    const QString feedUrl = updater->feedUrl;
    const QString running = settings_.runningVersion;
    auto feedRequest = fetchSmallAsync(&updater->network, feedUrl + QStringLiteral("/releases.json"), token);
    const QByteArray feed = co_await std::move(feedRequest);
    auto signatureRequest =
        fetchSmallAsync(&updater->network, feedUrl + QStringLiteral("/releases.json.sig"), token);
    const QByteArray signature = co_await std::move(signatureRequest);
    // Works on the exact bytes received and has to stay ahead of parse. Its result is not used
    // here, so only an exception keeps an unverified feed from being read.
    ReleaseFeed::verifySignature(feed, signature, updater->key);
    const QList<ReleaseFeedEntry> releases = ReleaseFeed::parse(feed, updater->channel);
    const std::optional<ReleaseFeedEntry> newest = ReleaseFeed::newest(releases, running);
    if (!newest)
        co_return std::nullopt;
    AppUpdateInfo info;
    info.version = newest->version;
    // The package address is the feed address, a slash and the file name from the verified feed.
    // It passes isAllowedAddress again when the download requests it.
    info.payload = std::make_shared<ReleasePayload>(updater.get(), *newest, feedUrl + QLatin1Char('/') + newest->file);
    co_return info;
}

Task<void> ReleaseFeedUpdates::downloadAsync(AppUpdateInfo update, std::function<void(int)> progress,
                                                    CancellationToken token) {
    if (!update.payload)
        throw ArgumentNullException(QStringLiteral("update"));
    std::shared_ptr<Manager> updater = manager() ? manager_ : nullptr;
    const auto* release = dynamic_cast<const ReleasePayload*>(update.payload.get());
    // A payload from elsewhere ends the call quietly, with no progress and no file. Returning
    // without an exception is thus no proof of a download; applyAndRestartAsync checks the record
    // itself.
    if (!updater || !release || release->owner != updater.get())
        co_return;
    const ReleaseFeedEntry entry = release->entry;
    const QString url = release->url;
    token.throwIfCancelled();
    // At most one package is kept. The old one goes before the new transfer begins, so a failed
    // download leaves nothing to apply.
    if (updater->downloaded) {
        QFile::remove(updater->downloaded->second);
        updater->downloaded.reset();
    }

    QDir().mkpath(updater->root.downloadsPath());
    // The name keeps its .part ending after verification too; downloaded records this very path,
    // and nothing renames the file.
    const QString path = updater->root.downloadsPath() + QLatin1Char('/') + entry.file + QStringLiteral(".part");
    auto file = std::make_shared<QFile>(path);
    QFile::remove(path);
    // NewOnly fails if something still exists at the path after the removal above. Unbuffered
    // sends each piece straight to the file, so a write error shows up on the piece that caused
    // it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw UpdateException(QStringLiteral("Cannot write %1: %2").arg(path, file->errorString()));
    std::shared_ptr<EVP_MD_CTX> digest(EVP_MD_CTX_new(), DigestFree());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw UpdateException(QStringLiteral("SHA-256 is not available."));

    qint64 written = 0;
    // Starts at -1 so that the first report gives 0. After that only a changed whole percent is
    // passed on: in a 100 MiB package a full piece is 0.25 percent, so the callback fires on every
    // fourth piece.
    int percent = -1;
    auto report = [&] {
        const int now = int(written * 100 / entry.size);
        if (now != percent) {
            percent = now;
            if (progress)
                progress(percent);
        }
    };
    report();
    // Pieces run in order on the manager's one writing thread, which alone touches the
    // file and the digest until every piece handed to it is back.
    auto writePiece = [file, digest, path](Piece piece) {
        if (file->write(piece.bytes.constData(), piece.length) != piece.length)
            piece.failure = QStringLiteral("Cannot write %1: %2").arg(path, file->errorString());
        else
            EVP_DigestUpdate(digest.get(), piece.bytes.constData(), size_t(piece.length));
        return piece;
    };
    std::deque<Task<Piece>> writing;
    std::vector<QByteArray> spare;
    QString failure;
    // Takes back the oldest piece; the first failure is the one reported.
    auto settled = [&](Piece piece) {
        if (!piece.failure.isEmpty()) {
            if (failure.isEmpty())
                failure = piece.failure;
            return;
        }
        // Counts what has been written, not what has been received, so progress follows the disk.
        // Buffers are allocated only when none is spare, which keeps them to eight per download.
        written += piece.length;
        report();
        spare.push_back(std::move(piece.bytes));
    };
    std::exception_ptr error;
    try {
        Request request(updater->network, url, token);
        QNetworkReply* reply = request.reply();
        reply->setReadBufferSize(kReplyBuffer);
        // Shared with the two connections, because the reply is deleted later and may outlive this
        // frame.
        auto bell = std::make_shared<ReplyBell>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [bell] { bell->ring(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [bell] { bell->ring(); });
        qint64 received = 0;
        while (failure.isEmpty()) {
            // Settling the oldest piece before reading more is what slows the transfer: the
            // reply's limited buffer fills up meanwhile. The loop then starts over, since that
            // piece may have brought a failure.
            if (writing.size() >= kPiecesInFlight) {
                auto oldest = std::move(writing.front());
                writing.pop_front();
                settled(co_await std::move(oldest));
                continue;
            }
            // The end of the reply counts only once its buffer is empty, so data that arrived
            // together with the finish is still read. Whether the request succeeded is decided
            // after the loop.
            if (reply->bytesAvailable() <= 0) {
                if (reply->isFinished())
                    break;
                const QFuture<void> more = bell->waiting();
                co_await more;
                continue;
            }
            QByteArray bytes;
            if (spare.empty()) {
                bytes = QByteArray(kPieceSize, Qt::Uninitialized);
            } else {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
            // May return less than a full piece, for example 10,000 bytes into a buffer of
            // 262,144. The buffer is not shrunk, so it can be reused as it is.
            const qint64 length = reply->read(bytes.data(), bytes.size());
            if (length <= 0)
                break;
            // Tested before the piece is handed over, so the file never grows past the listed
            // size. With 1,000 bytes listed and 900 received, a read of 200 makes 1,100 and stops
            // here.
            if (received + length > entry.size) {
                failure = QStringLiteral("The package %1 is longer than the feed says.").arg(entry.file);
                break;
            }
            received += length;
            // The pieces get no cancellation token: cancelling aborts the reply instead, and the
            // pieces already handed over run to their end.
            writing.push_back(
                WorkerTask::run(updater->writing, nullptr, CancellationToken::none(),
                                [writePiece, piece = Piece{std::move(bytes), length, {}}]() mutable {
                                    return writePiece(std::move(piece));
                                }));
        }
        if (!failure.isEmpty())
            reply->abort();
        // Nothing leaves while a piece may still touch the file or the digest.
        while (!writing.empty()) {
            auto oldest = std::move(writing.front());
            writing.pop_front();
            settled(co_await std::move(oldest));
        }
        // Tested again because the pieces drained above may have failed too. It precedes check(),
        // which would see only the abort and lose the real reason.
        if (!failure.isEmpty())
            throw UpdateException(failure);
        request.check(token);
        // Catches a transfer that ended early without an error; too long was already ruled out in
        // the loop.
        if (written != entry.size)
            throw UpdateException(QStringLiteral("The package %1 is not the size the feed says.").arg(entry.file));
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The digest may be finished on this thread because every piece is back. The comparison is
        // on the 32 raw bytes, so the entry's sha256 must hold raw bytes, not hexadecimal text.
        EVP_DigestFinal_ex(digest.get(), hash, &length);
        if (QByteArray(reinterpret_cast<const char*>(hash), int(length)) != entry.sha256)
            throw UpdateException(QStringLiteral("The package %1 does not match its SHA-256 digest.").arg(entry.file));
        if (!file->flush())
            throw UpdateException(QStringLiteral("Cannot write %1: %2").arg(path, file->errorString()));
        file->close();
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch block, and the removal
        // below has to be awaited.
        error = std::current_exception();
    }
    if (error) {
        // Pieces may still be on the writing thread: an await that ended because the
        // window closed leaves them running. The file is closed and removed there, after
        // the last of them, as plain work that runs whatever happens to this frame.
        auto removal = std::make_shared<QPromise<void>>();
        QFuture<void> removed = removal->future();
        removal->start();
        updater->writing->start([file, path, removal] {
            file->close();
            QFile::remove(path);
            removal->finish();
        });
        // While tasks are being stopped the wait is skipped and the error leaves at once; the
        // queued removal does not depend on it.
        if (!TaskScope::isStopping())
            co_await removed;
        std::rethrow_exception(error);
    }
    // Reached only when size, digest and flush have all passed, so a record here always means a
    // verified package.
    updater->downloaded = std::pair{entry, path};
}

Task<bool> ReleaseFeedUpdates::applyAndRestartAsync(AppUpdateInfo update) {
    if (!update.payload)
        throw ArgumentNullException(QStringLiteral("update"));
    std::shared_ptr<Manager> updater = manager() ? manager_ : nullptr;
    const auto* release = dynamic_cast<const ReleasePayload*>(update.payload.get());
    if (!updater || !release || release->owner != updater.get())
        co_return false;
    // Compares the whole entry, not just the version, so a release listed again with another
    // digest has to be downloaded again.
    if (!updater->downloaded || updater->downloaded->first != release->entry)
        throw UpdateException(QStringLiteral("The update has not been downloaded."));
    const ReleaseFeedEntry entry = updater->downloaded->first;
    const QString package = updater->downloaded->second;
    // Taken out before the work starts, so the package is used once. A second apply, or a retry
    // after a failed one, needs a new download.
    updater->downloaded.reset();
    // Copied before the first wait, since this object may be gone when the installation ends.
    const auto restart = settings_.restart;
    const AppInstallRoot root = updater->root;
    // The worker owns copies of all it needs and cannot be cancelled. The switch comes after the
    // unpacking: if that throws, current still names the old version. The package is removed
    // either way.
    auto installing = WorkerTask::run(nullptr, CancellationToken::none(), [root, entry, package] {
        try {
            root.installArchive(package, entry.version, CancellationToken::none());
            root.switchCurrent(entry.version);
        } catch (...) {
            QFile::remove(package);
            throw;
        }
        QFile::remove(package);
    });
    co_await std::move(installing);
    // False here still means that the new version is installed and current; only the restart did
    // not take place.
    if (!restart)
        co_return false;
    auto restarting = restart(root.currentProgramPath());
    const bool restarted = co_await std::move(restarting);
    co_return restarted;
}

} // namespace qb
