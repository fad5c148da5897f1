/*
 * Checks which row rowAt() picks in a list view: the one under the point if its data has the
 * requested type, otherwise the selected one, and nothing if that does not fit either. Two rows
 * hold a ResultRow and the third a plain string.
 */
#include "app/views/RowAt.h"

#include "app/ShellTestApplication.h"

#include <QListView>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;

namespace {

struct ResultRow {
    QString name;
};

} // namespace

// The macro has to stand outside any namespace, hence the gap between the type and the test.
Q_DECLARE_METATYPE(ResultRow)

TEST(RowAtTest, RowUnderThePointerElseTheSelectedRowOfTheAskedType) {
    test::ensureShellTestApplication();
    QStandardItemModel model;
    for (const char* name : {"a", "b"}) {
        auto* item = new QStandardItem(QString::fromLatin1(name));
        item->setData(QVariant::fromValue(ResultRow{QString::fromLatin1(name)}), Qt::UserRole);
        model.appendRow(item);
    }
    auto* other = new QStandardItem(QStringLiteral("not a row"));
    other->setData(QStringLiteral("text"), Qt::UserRole);
    model.appendRow(other);
    QListView list;
    list.setModel(&model);
    list.resize(200, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    const QPoint onB = list.visualRect(model.index(1, 0)).center();
    const QPoint empty(10, 280);
    // Guards the chosen point: with taller rows, y = 280 could hit one, and the checks below would
    // test something else.
    ASSERT_FALSE(list.indexAt(empty).isValid());
    EXPECT_EQ(rowAt<ResultRow>(&list, onB)->name, QStringLiteral("b"));
    EXPECT_FALSE(rowAt<ResultRow>(&list, empty).has_value()) << "nothing selected";
    list.selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(rowAt<ResultRow>(&list, empty)->name, QStringLiteral("a"));
    // A row of another type under the pointer: the selected row instead.
    EXPECT_EQ(rowAt<ResultRow>(&list, list.visualRect(model.index(2, 0)).center())->name,
              QStringLiteral("a"));
    // Now the selected row itself has the wrong type, so there is nothing left to fall back on.
    list.selectionModel()->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(rowAt<ResultRow>(&list, empty).has_value());
    EXPECT_FALSE(rowAt<ResultRow>(nullptr, empty).has_value());
}
