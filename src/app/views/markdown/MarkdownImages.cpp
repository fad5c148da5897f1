/*
 * Turns image targets into local paths, loads each path once and answers from the entries it
 * keeps. get() stores an empty entry and starts loadAsync, which has decode read and shrink the
 * file on a worker, then fills the entry with a pixmap. changed() goes out only for loads that end
 * after get() has returned.
 */
#include "app/views/markdown/MarkdownImages.h"

#include "app/imaging/ImageDocument.h"
#include "app/imaging/RasterBitmaps.h"
#include "app/viewmodels/WorkerTask.h"
#include "app/views/markdown/MarkdownElements.h"
#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

QString MarkdownImage::toString() const {
    return QStringLiteral("MarkdownImage { Bitmap = %1, Width = %2, Height = %3 }")
        .arg(bitmap.cacheKey())
        .arg(width)
        .arg(height);
}

MarkdownImages::MarkdownImages() = default;

MarkdownImages::~MarkdownImages() {
    dispose();
}

namespace {

bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(LocalPath::encode(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<QString> fullPath(const QString& folder, const QString& relative) {
    // A null character would end the path early in the system calls, which take C strings.
    if (relative.contains(QChar(0)))
        return std::nullopt;
    const QString joined = QDir::isAbsolutePath(relative) ? relative : QDir(folder).filePath(relative);
    const QString cleaned = QDir::cleanPath(QFileInfo(joined).absoluteFilePath());
    // The limit counts encoded bytes, not characters, so at most 4095 bytes pass and a name with
    // multi-byte characters reaches it sooner.
    if (cleaned.isEmpty() || LocalPath::encode(cleaned).size() >= 4096)
        return std::nullopt;
    return cleaned;
}

} // namespace

std::optional<QString> MarkdownImages::resolve(const QString& target) const {
    if (imageDirectory_.isEmpty() || target.trimmed().isEmpty())
        return std::nullopt;
    const QString t = target.trimmed();
    const QUrl url(t, QUrl::StrictMode);
    // A scheme of one letter does not count as an address, so c:pic.png is treated as a path.
    const bool absoluteUri =
        url.isValid() && !url.scheme().isEmpty() && !url.isRelative() && url.scheme().size() > 1;
    if (!absoluteUri || t.startsWith(u'/')) {
        // The percent-decoded name is preferred if it exists: my%20pic.png first tries "my
        // pic.png". Failing that, the name as written is returned without a check that it exists.
        const QString decoded = QUrl::fromPercentEncoding(t.toUtf8());
        if (const auto candidate = fullPath(imageDirectory_, decoded);
            candidate && QFileInfo::exists(*candidate))
            return candidate;
        return fullPath(imageDirectory_, t);
    }
    if (url.isLocalFile())
        return fullPath(imageDirectory_, url.toLocalFile());
    return std::nullopt;
}

std::optional<MarkdownImage> MarkdownImages::get(const QString& path) {
    if (disposed_)
        return std::nullopt;
    const auto it = entries_.constFind(path);
    // An entry without an image is still loading or has failed; neither starts another load.
    if (it != entries_.constEnd())
        return (*it)->image;
    auto entry = std::make_shared<Entry>();
    entries_.insert(path, entry);
    // When the pool has decoded the file before the load awaits it, the load ends inside
    // this call: its picture is the answer, and no change goes out to the view, which is
    // still building the line that asked and would otherwise keep the placeholder.
    starting_ = true;
    loadAsync(path, entry);
    starting_ = false;
    return entry->image;
}

Task<void> MarkdownImages::loadAsync(QString path, std::shared_ptr<Entry> entry) {
    const CancellationToken token = source_.token();
    ++pending_;
    try {
        auto work = WorkerTask::run(this, token,
                                    [path](const CancellationToken& token) { return decode(path, token); });
        std::optional<QImage> decoded = co_await std::move(work);
        // The raster copy goes out of scope in every case below.
        if (decoded && !token.isCancellationRequested()) {
            // A QPixmap belongs to the GUI thread, so the worker hands over a QImage and the
            // conversion waits until here.
            entry->image =
                MarkdownImage{RasterBitmaps::toPixmap(*decoded), decoded->width(), decoded->height()};
            decoded.reset();
            // Counted down before the signal, so a listener that reads pendingLoads() no longer
            // sees this load. This path returns early and so skips the countdown at the end.
            --pending_;
            if (!starting_)
                Q_EMIT changed();
            co_return;
        }
    } catch (const OperationCanceled&) {
        // A load given up (the document closed) still counts down; one whose owner has
        // gone leaves nothing to count.
        if (TaskScope::isStopping())
            throw;
    } catch (const std::exception& error) {
        qWarning("Image load failed: %s", error.what());
    }
    --pending_;
}

std::optional<QImage> MarkdownImages::decode(const QString& path, const CancellationToken& token) {
    const QByteArray name = LocalPath::encode(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // The checks use the open descriptor, so they hold for the very file that is read, even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        info.st_size > maxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file became shorter after its size was taken. That and a read error end
        // the loop with the bytes read so far.
        if (n <= 0)
            break;
        done += n;
        // Only leaves the loop, so that the descriptor is closed before the cancellation is thrown
        // below.
        if (token.isCancellationRequested())
            break;
    }
    ::close(fd);
    token.throwIfCancelled();
    // Drops the unread tail of the buffer, so the decoder sees just the bytes that came from the
    // file.
    bytes.truncate(done);
    std::optional<ImageDocument> document = ImageDocument::decode(bytes);
    bytes.clear();
    if (!document)
        return std::nullopt;
    QImage result;
    if (document->width() <= maxWidth) {
        // A deep copy, because the document is disposed of before the result is returned.
        result = document->bitmap().copy();
    } else {
        // Keeps the proportions, with at least one row: 4800 x 3001 gives 1500.5, rounded to 1500,
        // and 10000 x 2 gives 0.48, raised to 1. Working in double keeps the product from
        // overflowing an int.
        const int height =
            std::max(1, int(roundHalfEven(double(document->height()) * maxWidth / document->width())));
        result = document->bitmap()
                     .scaled(maxWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    document->dispose();
    return result;
}

void MarkdownImages::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    source_.cancel();
    // A load still running holds its own shared pointer to its entry, so clearing the map does not
    // pull the entry away from it.
    entries_.clear();
}

} // namespace qb
