#pragma once

#include "core/CancellationToken.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// A picture loaded for the formatted markdown view: the UI copy and the pixel size.
struct MarkdownImage {
    QPixmap bitmap;
    int width = 0;
    int height = 0;

    bool operator==(const MarkdownImage& other) const {
        return bitmap.cacheKey() == other.bitmap.cacheKey() && width == other.width && height == other.height;
    }
    QString toString() const;
};

// Loads the local pictures a markdown document references. Only regular files up to
// 64 MiB in the image folder (or named by an absolute path or file: address) are
// read, decoded through the image document on a pool thread and held at most 2,400
// pixels wide; nothing is fetched from the network. Each path is loaded once for the
// loader's life (a failure is not retried) and `changed` tells the view to redraw.
class MarkdownImages : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;
    static constexpr int maxWidth = 2400;

    MarkdownImages();
    ~MarkdownImages() override;

    const QString& imageDirectory() const { return imageDirectory_; }
    void setImageDirectory(const QString& folder) { imageDirectory_ = folder; }

    // The full path of an image target, none for remote addresses and unusable paths.
    std::optional<QString> resolve(const QString& target) const;
    // The loaded picture, none while it loads or after it failed; the first call starts
    // the load.
    std::optional<MarkdownImage> get(const QString& path);
    // Reads and decodes on the calling (worker) thread; none for a missing, empty,
    // oversized, non-regular or undecodable file.
    static std::optional<QImage> decode(const QString& path, const CancellationToken& token);
    void dispose();

    // Loads started and not yet ended.
    int pendingLoads() const { return pending_; }

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        std::optional<MarkdownImage> image;
    };
    Task<void> loadAsync(QString path, std::shared_ptr<Entry> entry);

    CancellationSource source_;
    bool disposed_ = false;
    QString imageDirectory_;
    QHash<QString, std::shared_ptr<Entry>> entries_;
    int pending_ = 0;
    // Set while get() starts a load, which may end before get() returns.
    bool starting_ = false;
};

} // namespace qb
