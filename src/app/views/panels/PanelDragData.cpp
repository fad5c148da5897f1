/*
 * Builds the MIME data of a panel drag and reads dropped data back. Outgoing local items become
 * file URLs beside a marker format; on a drop, tryGetSource recognises a drag of this process,
 * while localPaths reads the URLs of whatever source. The two URL helpers mirror each other, so a
 * path encoded by one decodes through the other.
 */
#include "app/views/panels/PanelDragData.h"

#include "app/viewmodels/PanelDragSource.h"
#include "core/filesystems/LocalPath.h"

#include <QDropEvent>
#include <QMimeData>

namespace qb {

Qt::DropActions PanelDragData::allowedEffects(const PanelDragSource& source) {
    if (!source.canMove()) {
        return Qt::CopyAction;
    }
    if (!source.localItems().isEmpty()) {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData* PanelDragData::create(const PanelDragSource& source) {
    auto* data = new QMimeData();
    data->setData(QLatin1String(panelDragFormat), QByteArrayLiteral("QuillBarrow"));
    QList<QUrl> urls;
    for (const auto& item : source.localItems()) {
        urls.append(urlOfLocalPath(item.first));
    }
    if (!urls.isEmpty()) {
        data->setUrls(urls);
    }
    return data;
}

std::shared_ptr<PanelDragSource> PanelDragData::tryGetSource(const QDropEvent& event) {
    const QMimeData* data = event.mimeData();
    // The event has no source widget when the drag began in another process, so a marker set by a
    // second running instance is turned down before the current drag is looked up.
    if (!event.source() || !data || !data->hasFormat(QLatin1String(panelDragFormat))) {
        return nullptr;
    }
    return PanelDragSource::current();
}

bool PanelDragData::hasFiles(const QMimeData& data) {
    return !localPaths(data).isEmpty();
}

QStringList PanelDragData::localPaths(const QMimeData& data) {
    QStringList paths;
    if (!data.hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data.urls()) {
        const QString path = localPathOfUrl(url);
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    return paths;
}

QUrl PanelDragData::urlOfLocalPath(const QString& path) {
    // Slashes stay as separators and other reserved bytes are escaped: a name a#b becomes a%23b,
    // which keeps the URL parser from cutting it off as a fragment.
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + LocalPath::encode(path).toPercentEncoding("/"),
                             QUrl::StrictMode);
}

QString PanelDragData::localPathOfUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        return {};
    }
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
        return {};
    }
    // The path is taken still encoded and unescaped here, because bytes that are not UTF-8 would
    // not survive a detour through decoded text.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty()) {
        return {};
    }
    return LocalPath::decode(bytes);
}

} // namespace qb
