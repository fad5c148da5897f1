#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <qnamespace.h>

class QMimeData;
class QDropEvent;

namespace qb {

class PanelDragSource;

// What a panel drag puts on the platform: the local files as file URLs (so other
// applications receive real files and folders) and a marker that other panels of this
// program look for. The data holds no pointer: a panel of this process recognises the
// drag because the event has a source widget here and the marker is present, and then
// takes the process-wide current drag. Paths go through their bytes, so names that are
// not valid UTF-8 survive the round trip.
class PanelDragData {
public:
    static constexpr const char* panelDragFormat = "org.quillbarrow.panel-drag";

    static Qt::DropActions allowedEffects(const PanelDragSource& source);
    // New data owned by the caller (the platform drag takes it).
    static QMimeData* create(const PanelDragSource& source);
    // The current drag when the event comes from a panel of this process.
    static std::shared_ptr<PanelDragSource> tryGetSource(const QDropEvent& event);
    static bool hasFiles(const QMimeData& data);
    // The local paths of the file URLs; others and empty ones are left out.
    static QStringList localPaths(const QMimeData& data);

    static QUrl urlOfLocalPath(const QString& path);
    // Empty when the URL names no file on this computer.
    static QString localPathOfUrl(const QUrl& url);
};

} // namespace qb
