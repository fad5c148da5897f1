/*
 * Checks what a drag out of a panel puts into its mime data and what can be read back from it.
 * Each test builds a PanelDragSource over a file system, asks PanelDragData for the allowed
 * effects, lets it create the data, and then reads that data through hasFiles and localPaths.
 * Entries of the local file system travel as URLs, while those of the in-memory one carry none.
 */
#include "app/views/panels/PanelDragData.h"
#include "app/viewmodels/PanelDragSource.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include "support/MemoryFileSystem.h"

#include <QMimeData>
#include <gtest/gtest.h>

using namespace qb;

TEST(PanelDragDataTest, LocalFilesTravelAsUrlsWhoseBytesSurvive) {
    // A name that is not valid UTF-8 is kept as its bytes all the way through.
    const QString odd = LocalPath::decode(QByteArray("/tmp/qb drag/caf\xE9 #1%.txt"));
    FileEntry file;
    file.name = odd.mid(odd.lastIndexOf(QLatin1Char('/')) + 1);
    file.path = odd;
    FileEntry folder;
    folder.name = QStringLiteral("dir");
    folder.path = QStringLiteral("/tmp/dir");
    folder.fileType = FileType::Directory;
    const PanelDragSource source(nullptr, std::make_shared<LocalFileSystem>(), QStringLiteral("/tmp"),
                                 {file, folder}, true, 1, QPointF());
    EXPECT_EQ(PanelDragData::allowedEffects(source), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);

    std::unique_ptr<QMimeData> data(PanelDragData::create(source));
    EXPECT_EQ(data->data(QLatin1String(PanelDragData::panelDragFormat)), QByteArrayLiteral("QuillBarrow"));
    EXPECT_TRUE(PanelDragData::hasFiles(*data));
    EXPECT_EQ(PanelDragData::localPaths(*data), (QStringList{odd, QStringLiteral("/tmp/dir")}));
    // Compared again as bytes: byte 0xE9, the space, '#' and '%' must all come through the URL
    // unchanged.
    EXPECT_EQ(LocalPath::encode(PanelDragData::localPaths(*data).first()),
              QByteArray("/tmp/qb drag/caf\xE9 #1%.txt"));
}

TEST(PanelDragDataTest, OtherSourcesCarryOnlyTheMarkerAndForeignUrlsAreNoFiles) {
    FileEntry entry;
    entry.name = QStringLiteral("a.txt");
    entry.path = QStringLiteral("/a.txt");
    const PanelDragSource remote(nullptr, std::make_shared<test::MemoryFileSystem>(), QStringLiteral("/"),
                                 {entry}, false, 1, QPointF());
    EXPECT_EQ(PanelDragData::allowedEffects(remote), Qt::CopyAction | Qt::MoveAction);
    std::unique_ptr<QMimeData> data(PanelDragData::create(remote));
    EXPECT_FALSE(data->hasUrls());
    EXPECT_FALSE(PanelDragData::hasFiles(*data));

    QMimeData foreign;
    // Only the last of these gives a path, with %20 decoded to a space. The https URL and the file
    // URL that names a host are both left out.
    foreign.setUrls({QUrl(QStringLiteral("https://example.com/a.txt")),
                     QUrl(QStringLiteral("file://server/share/x")),
                     QUrl(QStringLiteral("file:///srv/x%20y"))});
    EXPECT_EQ(PanelDragData::localPaths(foreign), QStringList{QStringLiteral("/srv/x y")});
}
