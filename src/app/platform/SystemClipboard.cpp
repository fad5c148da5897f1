/*
 * Collects what the clipboard holds into one snapshot. Copied local files win and end the read at
 * once; otherwise text, image and the platform's own formats are read in turn, each behind a guard
 * that turns a failure into a missing form. All reads happen before the only suspension, the PNG
 * encoding on a worker, after which the forms are put together in a fixed order.
 */
#include "app/platform/SystemClipboard.h"

#include "app/viewmodels/ClipboardForms.h"
#include "app/viewmodels/WorkerTask.h"
#include "app/views/panels/PanelDragData.h"
#include "core/Exception.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

// One read; a failure other than cancellation gives nothing.
template <typename Read> auto tryRead(Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const OperationCanceled&) {
        // Rethrown so that a cancelled read ends the whole snapshot instead of passing for a
        // missing form.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first listed format that the data offers wins, even when its bytes are empty; later ones are
// then not tried.
std::optional<QByteArray> platformBytes(const QMimeData& data, const QStringList& formats) {
    for (const QString& format : formats) {
        if (data.hasFormat(format)) {
            return data.data(format);
        }
    }
    return std::nullopt;
}

// An empty array stands for a failed encoding, which the caller leaves out.
QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

} // namespace

Task<ClipboardSnapshot> SystemClipboard::readAsync(QClipboard* clipboard) {
    if (!clipboard) {
        co_return ClipboardSnapshot{};
    }
    const QMimeData* data = clipboard->mimeData();
    if (!data) {
        co_return ClipboardSnapshot{};
    }
    const std::optional<QStringList> paths = tryRead([data] { return PanelDragData::localPaths(*data); });
    if (paths && !paths->isEmpty()) {
        co_return ClipboardSnapshot{*paths, {}, std::nullopt};
    }
    // Everything is taken from the data before the first wait: the clipboard may
    // change (and the data go) while the image is encoded.
    ClipboardSnapshot snapshot;
    std::optional<QByteArray> textBytes;
    if (data->hasText()) {
        snapshot.text = tryRead([data] { return data->text(); });
        if (snapshot.text && !snapshot.text->isEmpty()) {
            // Only the file form depends on this conversion: if it fails, the plain text stays in
            // the snapshot.
            textBytes = tryRead([&snapshot] { return ClipboardForms::textFile(*snapshot.text); });
        }
    }
    std::optional<QImage> image;
    if (data->hasImage()) {
        image = tryRead([data] { return qvariant_cast<QImage>(data->imageData()); });
    }
    QList<ClipboardForm> rawForms;
    for (const ClipboardContentKind kind :
         {ClipboardContentKind::Html, ClipboardContentKind::RichText, ClipboardContentKind::Pdf}) {
        const std::optional<QByteArray> bytes = tryRead([data, kind]() -> QByteArray {
            const std::optional<QByteArray> raw = platformBytes(*data, ClipboardForms::platformFormats(kind));
            return raw && !raw->isEmpty() ? ClipboardForms::fromPlatformBytes(kind, *raw) : QByteArray();
        });
        if (bytes && !bytes->isEmpty()) {
            rawForms.append(ClipboardForm{kind, *bytes});
        }
    }
    if (textBytes && !textBytes->isEmpty()) {
        snapshot.forms.append(ClipboardForm{ClipboardContentKind::Text, *textBytes});
    }
    if (image && !image->isNull()) {
        // The worker holds its own QImage value, so it needs nothing from the clipboard data while
        // it encodes.
        QImage copy = *image;
        auto encoding =
            WorkerTask::run(nullptr, CancellationToken::none(), [copy] { return encodePng(copy); });
        QByteArray png;
        try {
            png = co_await std::move(encoding);
        } catch (const std::exception&) {
            png.clear();
        }
        if (!png.isEmpty()) {
            snapshot.forms.append(ClipboardForm{ClipboardContentKind::Image, png});
        }
    }
    // Appended last, so the order is text, image, HTML, RTF, PDF, whichever of them are present.
    snapshot.forms.append(rawForms);
    co_return snapshot;
}

} // namespace qb
