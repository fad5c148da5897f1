/*
 * Checks how a drag onto a file panel is judged: which operation the drop would carry out, which
 * directory it would go to and which hint the user reads. The fixture builds a small directory
 * tree on disk and two windows, so that a drag can begin in the same window, in another one or
 * outside the application. The tests turn a described situation into a drag source, a target row
 * and key flags, hand these to evaluate and compare the decision. Others call the underlying rules
 * directly: choice of operation, placement, nesting, duplicate names and the filtering of dropped
 * paths.
 */
#include "app/viewmodels/DropPolicy.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelDragDrop.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qb;

namespace {

// Serves both as the origin and as the target of a drag. As an origin, None means files from
// another application, which come without a PanelDragSource. The two OtherWindow values share one
// panel and differ in the file system that sourceOf puts into the drag.
enum class Side { Left, Right, None, OtherWindowLocal, OtherWindowMemory };

// The defaults describe a plain drag: both effects allowed, no key held. The tests fill this
// struct by position, so {true, true, false, true, false} means Option held, and reordering the
// fields would change such sets without a compile error.
struct Modifiers {
    bool copy = true;
    bool move = true;
    bool shift = false;
    bool option = false;
    bool command = false;
};

// One row of the decision table, filled by position. For a refusal targetSuffix is not read, so
// those rows leave it empty.
struct DropCase {
    const char* name;
    Side source;
    QStringList dragged; // names below the root, "/" separated
    Side target;
    QString rowName; // "" = empty space of the panel, ".." = the parent row
    // True makes sourceOf call markLeftStart. Without it a drop on a folder row of the panel where
    // the drag began is refused with an empty hint.
    bool leftStart;
    Modifiers keys;
    // None stands for a refusal, and the decision must then carry no target.
    DropOperation operation;
    QString hintKey;      // empty: refused with an empty hint
    QString targetSuffix; // directory below the root; "^" = the root's parent
};

// vm_ is the window whose decisions are tested; other_ exists to supply drag sources and a foreign
// target panel.
class MainWindowViewModelDropTest : public ::testing::Test {
protected:
    // The tree must exist before the panels navigate into it. Afterwards the left panel of vm_
    // shows root, its right panel root/other, and the left panel of other_ shows root as well.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path() + QStringLiteral("/root");
        // mkpath creates missing parents and also succeeds for a folder that already exists, so
        // the overlapping entries do no harm.
        for (const char* folder : {"root", "root/dirA", "root/dirA/sub", "root/other"}) {
            ASSERT_TRUE(QDir().mkpath(dir_.path() + QLatin1Char('/') + QLatin1String(folder)));
        }
        for (const char* file : {"root/a.txt", "root/b.txt", "root/other/c.txt"}) {
            // Opening for writing is enough to create an empty file, and the destructor closes it
            // at the end of each turn.
            QFile out(dir_.path() + QLatin1Char('/') + QLatin1String(file));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        }
        vm_ = create();
        other_ = create();
        // Each window has its own scripted dialogs, so a dialog opened by other_ cannot be counted
        // as one of vm_.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        other_->parts().controllers->attachTransfers(&otherDialogs_, &otherDialogs_);
        navigate(vm_->leftPanel(), root_);
        navigate(vm_->rightPanel(), root_ + QStringLiteral("/other"));
        navigate(other_->leftPanel(), root_);
    }

    // Both windows receive the same local_ and scheduler_ objects. A drag between them therefore
    // differs from one inside a window by its panel, unless sourceOf swaps the file system.
    std::unique_ptr<MainWindowViewModel> create() {
        Settings settings = Settings::defaults();
        // Keeps the window's own language equal to that of language_, since hints are compared
        // with English text.
        settings.general.language = QStringLiteral("en");
        return std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                     dir_.path());
    }

    // Runs the task to its end and records a failure if the panel could not go there. The ASSERT
    // leaves this helper, not the test that called it.
    static void navigate(FilePanelViewModel* panel, const QString& path) {
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(path)));
    }

    FilePanelViewModel* panelOf(Side side) const {
        // There is no default label, so a compiler that checks switches can warn when a new Side
        // value is left out.
        switch (side) {
        case Side::Left:
            return vm_->leftPanel();
        case Side::Right:
            return vm_->rightPanel();
        case Side::OtherWindowLocal:
        case Side::OtherWindowMemory:
            return other_->leftPanel();
        case Side::None:
            break;
        }
        return nullptr;
    }

    // Builds the drag that a table row describes, with root_ as its directory whichever panel it
    // starts from.
    std::shared_ptr<PanelDragSource> sourceOf(const DropCase& c) const {
        // A null source is how evaluate is told that the files come from outside; the table test
        // derives fromPanel from the same null.
        if (c.source == Side::None) {
            return nullptr;
        }
        FilePanelViewModel* panel = panelOf(c.source);
        QList<FileEntry> entries;
        for (const QString& name : c.dragged) {
            const QString path = root_ + QLatin1Char('/') + name;
            // The entries are read from the disk even for the drag that is to look remote. A name
            // may contain a slash: "other/c.txt" becomes root/other/c.txt.
            entries.append(local_->stat(path, CancellationToken()));
        }
        FileSystemPtr fileSystem = panel->fileSystem();
        // The memory file system knows the directory but not the dragged files. That is enough
        // here, because the row using it expects a refusal on account of where the entries come
        // from.
        if (c.source == Side::OtherWindowMemory) {
            auto memory = std::make_shared<test::MemoryFileSystem>();
            memory->addDirectory(root_);
            fileSystem = memory;
        }
        auto source =
            std::make_shared<PanelDragSource>(panel, fileSystem, root_, entries, false, 1, QPointF());
        if (c.leftStart) {
            source->markLeftStart();
        }
        return source;
    }

    // Turns a row name into the index that evaluate takes: -1 for empty space, 0 for the parent
    // row, otherwise the row found by full path.
    int rowOf(FilePanelViewModel* panel, const QString& name) const {
        if (name.isEmpty()) {
            return -1;
        }
        if (name == QLatin1String("..")) {
            // EXPECT is used because gtest's ASSERT macros return without a value and so do not
            // compile in a function that returns int.
            EXPECT_TRUE(panel->rows()[0]->row().isParent);
            return 0;
        }
        const int row = panel->rowOf(panel->path() + QLatin1Char('/') + name);
        // A name that is not listed gives a negative row, which evaluate would take for empty
        // space. Reporting it here shows the real cause before the decision itself fails.
        EXPECT_GE(row, 0) << name.toStdString();
        return row;
    }

    // Declared first, so it is destroyed last and the language holds for the whole life of both
    // windows.
    test::LanguageScope language_{"en"};
    QTemporaryDir dir_;
    QString root_;
    std::shared_ptr<LocalFileSystem> local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::ScriptedDialogs otherDialogs_;
    // The windows come after the dialogs because they were given raw pointers to them. Members are
    // destroyed in reverse order, so the windows go while the dialogs still exist.
    std::unique_ptr<MainWindowViewModel> vm_;
    std::unique_ptr<MainWindowViewModel> other_;
};

} // namespace

TEST(PanelDragDropTest, OptionWinsOverShiftAndNoneWithoutEffects) {
    struct Row {
        // Option stands before shift here, whereas chooseOperation takes shift before option. The
        // call below reorders them by name.
        bool copy, move, option, shift;
        DropOperation defaultOperation, expected;
    };
    // The allowed effects limit what a key can ask for. In the second row Shift asks for a move,
    // but the source allows just a copy, so Copy results. In the third Option asks for a copy
    // where just a move is allowed, giving Move. With both keys and both effects Option wins, and
    // with no key the default operation stands.
    const Row rows[] = {
        {false, false, true, true, DropOperation::Move, DropOperation::None},
        {true, false, false, true, DropOperation::Move, DropOperation::Copy},
        {false, true, true, false, DropOperation::Copy, DropOperation::Move},
        {true, true, true, true, DropOperation::Move, DropOperation::Copy},
        {true, true, false, true, DropOperation::Copy, DropOperation::Move},
        {true, true, false, false, DropOperation::Move, DropOperation::Move},
        {true, true, false, false, DropOperation::Copy, DropOperation::Copy},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(
            PanelDragDrop::chooseOperation(row.copy, row.move, row.shift, row.option, row.defaultOperation),
            row.expected)
            << row.copy << row.move << row.option << row.shift;
    }
    // Files from outside are copied even when Shift is held and move is the one effect switched on
    // here. allowsCopy is left at its default; the None expected after move is withdrawn holds
    // only if that default is false.
    DropKeys keys;
    keys.allowsMove = true;
    keys.shift = true;
    EXPECT_EQ(PanelDragDrop::chooseExternalOperation(keys), DropOperation::Copy);
    keys.allowsMove = false;
    EXPECT_EQ(PanelDragDrop::chooseExternalOperation(keys), DropOperation::None);
}

// Each row is judged afresh by the same window, since evaluate just answers and no drop is carried
// out. The default depends on the place: a.txt dropped on the other panel is copied, but dropped
// on dirA in its own panel it is moved.
TEST_F(MainWindowViewModelDropTest, DecisionTable) {
    const Modifiers both;
    const Modifiers shift{true, true, true, false, false};
    const Modifiers option{true, true, false, true, false};
    const Modifiers shiftOption{true, true, true, true, false};
    // Shift is held too, which shows that a key cannot bring back an effect the source does not
    // allow.
    const Modifiers copyOnly{true, false, true, false, false};
    // Differs from noEffects in the Command key alone, so the two rows prove that the hint names
    // the key when it is held and gives the general refusal otherwise.
    const Modifiers commandNoEffects{false, false, false, false, true};
    const Modifiers noEffects{false, false, false, false, false};
    const DropCase cases[] = {
        {"to the other panel copies",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         both,
         DropOperation::Copy,
         "status.drop.copy",
         "other"},
        {"Shift moves to the other panel",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         shift,
         DropOperation::Move,
         "status.drop.move",
         "other"},
        {"Option with Shift copies",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         shiftOption,
         DropOperation::Copy,
         "status.drop.copy",
         "other"},
        {"copy only: Shift still copies",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         copyOnly,
         DropOperation::Copy,
         "status.drop.copy",
         "other"},
        {"own folder row before the threshold",
         Side::Left,
         {"a.txt"},
         Side::Left,
         "dirA",
         false,
         both,
         DropOperation::None,
         "",
         ""},
        {"own folder row after the threshold moves",
         Side::Left,
         {"a.txt"},
         Side::Left,
         "dirA",
         true,
         both,
         DropOperation::Move,
         "status.drop.move",
         "dirA"},
        {"own folder row with Option copies",
         Side::Left,
         {"a.txt"},
         Side::Left,
         "dirA",
         true,
         option,
         DropOperation::Copy,
         "status.drop.copy",
         "dirA"},
        {"a file row targets the panel's directory",
         Side::Right,
         {"other/c.txt"},
         Side::Left,
         "b.txt",
         false,
         both,
         DropOperation::Copy,
         "status.drop.copy",
         ""},
        {"a folder onto its own row",
         Side::Left,
         {"dirA"},
         Side::Left,
         "dirA",
         true,
         both,
         DropOperation::None,
         "status.drop.into_itself",
         ""},
        {"a folder with a file onto the folder's row",
         Side::Left,
         {"dirA", "a.txt"},
         Side::Left,
         "dirA",
         true,
         both,
         DropOperation::None,
         "status.drop.into_itself",
         ""},
        {"entries onto their own directory",
         Side::Left,
         {"a.txt", "b.txt"},
         Side::Left,
         "",
         true,
         both,
         DropOperation::None,
         "status.drop.same_place",
         ""},
        {"the parent row targets the parent",
         Side::Right,
         {"other/c.txt"},
         Side::Right,
         "..",
         true,
         both,
         DropOperation::Move,
         "status.drop.move",
         "^root"},
        {"Command without effects",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         commandNoEffects,
         DropOperation::None,
         "status.drop.command_key",
         ""},
        {"no effects",
         Side::Left,
         {"a.txt"},
         Side::Right,
         "",
         false,
         noEffects,
         DropOperation::None,
         "status.drop.not_allowed",
         ""},
        {"files from another application are copied",
         Side::None,
         {},
         Side::Right,
         "",
         false,
         shift,
         DropOperation::Copy,
         "status.drop.copy_files",
         "other"},
        {"files from another application without effects",
         Side::None,
         {},
         Side::Right,
         "",
         false,
         noEffects,
         DropOperation::None,
         "status.drop.not_allowed",
         ""},
        {"local entries of another window",
         Side::OtherWindowLocal,
         {"a.txt"},
         Side::Right,
         "",
         false,
         both,
         DropOperation::Copy,
         "status.drop.copy",
         "other"},
        {"remote entries of another window",
         Side::OtherWindowMemory,
         {"a.txt"},
         Side::Right,
         "",
         false,
         both,
         DropOperation::None,
         "status.drop.other_window",
         ""},
    };
    // The trace adds the row's name to a failure, as the failing line is the same for the whole
    // table.
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<PanelDragSource> source = sourceOf(c);
        FilePanelViewModel* target = panelOf(c.target);
        DropKeys keys;
        keys.allowsCopy = c.keys.copy;
        keys.allowsMove = c.keys.move;
        keys.shift = c.keys.shift;
        keys.option = c.keys.option;
        keys.command = c.keys.command;
        keys.fromPanel = source != nullptr;
        const DropDecision decision =
            vm_->parts().dragDrop->evaluate(source.get(), target, rowOf(target, c.rowName), keys);
        EXPECT_EQ(decision.operation, c.operation);
        // An empty key asks for an empty hint, not for the translation of an empty key.
        if (c.hintKey.isEmpty()) {
            EXPECT_EQ(decision.hint, QString());
        } else if (c.operation == DropOperation::None) {
            // The text of a refusal has no placeholders to fill, so it must match completely.
            EXPECT_EQ(decision.hint, Loc::tr(c.hintKey));
        } else {
            QString expectedTarget = root_;
            if (c.targetSuffix.startsWith(QLatin1Char('^'))) {
                // The caret form resolves to root_ itself: the row using it drops on the parent
                // row of root/other, whose parent is root.
                expectedTarget = root_;
            } else if (!c.targetSuffix.isEmpty()) {
                expectedTarget = root_ + QLatin1Char('/') + c.targetSuffix;
            }
            EXPECT_EQ(decision.target.directory, expectedTarget);
            EXPECT_TRUE(decision.target.hasTarget);
            // With a panel source the text names the item count and the target. For files from
            // outside it names the target alone.
            const QString start =
                source
                    ? Loc::tr(c.hintKey, {{QStringLiteral("items"), Loc::formatItemCount(c.dragged.size())},
                                          {QStringLiteral("target"), expectedTarget}})
                    : Loc::tr(c.hintKey, {{QStringLiteral("target"), expectedTarget}});
            // Compared by its beginning, because a panel drag with both effects allowed adds the
            // other choice in brackets, as the next test shows.
            EXPECT_TRUE(decision.hint.startsWith(start)) << decision.hint.toStdString();
        }
        if (c.operation == DropOperation::None) {
            EXPECT_FALSE(decision.target.hasTarget);
        }
    }
}

// The bracketed part offers the operation that was not chosen, with the key that selects it.
// Moving onto dirA offers Option for a copy; copying to the other panel offers Shift for a move.
TEST_F(MainWindowViewModelDropTest, HintNamesTheOtherChoiceOnlyForPanelDragsWithBothEffects) {
    DropKeys keys;
    keys.allowsCopy = true;
    keys.allowsMove = true;
    keys.fromPanel = true;
    const FileEntry entry = local_->stat(root_ + QStringLiteral("/a.txt"), CancellationToken());
    auto source = std::make_shared<PanelDragSource>(vm_->leftPanel(), local_, root_, QList<FileEntry>{entry},
                                                    false, 1, QPointF());
    // Needed for the drop on dirA in the drag's own panel; without it that drop is refused and has
    // no hint to check.
    source->markLeftStart();
    const int dirA = vm_->leftPanel()->rowOf(root_ + QStringLiteral("/dirA"));
    const DropDecision move = vm_->parts().dragDrop->evaluate(source.get(), vm_->leftPanel(), dirA, keys);
    EXPECT_TRUE(move.hint.endsWith(QStringLiteral(" (Option \u2014 copy)"))) << move.hint.toStdString();
    const DropDecision copy = vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys);
    EXPECT_TRUE(copy.hint.endsWith(QStringLiteral(" (Shift \u2014 move)"))) << copy.hint.toStdString();
    // With move withdrawn there is no second choice left, so the bracket must go.
    keys.allowsMove = false;
    EXPECT_FALSE(vm_->parts()
                     .dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys)
                     .hint.contains(QLatin1Char('(')));
    keys.allowsMove = true;
    // Both effects are allowed again, so the missing bracket is due to the drag coming from
    // outside. Equality, not a prefix, proves that nothing follows the text.
    keys.fromPanel = false;
    EXPECT_EQ(
        vm_->parts().dragDrop->evaluate(nullptr, vm_->rightPanel(), -1, keys).hint,
        Loc::tr(QStringLiteral("status.drop.copy_files"), {{QStringLiteral("target"), root_ + "/other"}}));
}

// Goes through the conditions that refuse a drop which would otherwise be a plain copy of a.txt to
// the right panel. Each is undone before the next, so each refusal has a single cause.
TEST_F(MainWindowViewModelDropTest, RefusalsBeforeTheTarget) {
    DropKeys keys;
    keys.allowsCopy = true;
    keys.allowsMove = true;
    const FileEntry entry = local_->stat(root_ + QStringLiteral("/a.txt"), CancellationToken());
    auto source = std::make_shared<PanelDragSource>(vm_->leftPanel(), local_, root_, QList<FileEntry>{entry},
                                                    false, 1, QPointF());
    EXPECT_THROW(vm_->parts().dragDrop->evaluate(source.get(), nullptr, -1, keys), ArgumentNullException);
    // A panel of another window is never decided here.
    EXPECT_EQ(vm_->parts().dragDrop->evaluate(source.get(), other_->leftPanel(), -1, keys),
              DropDecision::refused(QString()));

    vm_->parts().dragDrop->setDropInProgress(true);
    EXPECT_EQ(vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys).hint,
              Loc::tr(QStringLiteral("status.drop.busy")));
    vm_->parts().dragDrop->setDropInProgress(false);

    bool ownedWindow = true;
    // The callback captures the variable by reference, so setting ownedWindow to false below
    // changes its answer without installing it again.
    vm_->parts().dragDrop->setOwnedWindowOpen([&ownedWindow] { return ownedWindow; });
    EXPECT_EQ(vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys).hint,
              Loc::tr(QStringLiteral("status.drop.busy")));
    ownedWindow = false;

    // A panel showing connections has no directory to drop into. The content is set back to Files
    // afterwards so that the last check meets a panel that could take the drop.
    vm_->rightPanel()->setContent(PanelContent::Connections);
    const DropDecision list = vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys);
    EXPECT_EQ(list.operation, DropOperation::None);
    EXPECT_TRUE(list.hint.startsWith(QStringLiteral("This panel shows a list"))) << list.hint.toStdString();
    vm_->rightPanel()->setContent(PanelContent::Files);

    // Once the source is marked as released, even a valid target is refused, and with no hint.
    // This stands last because the mark is not taken back here.
    source->markReleased();
    EXPECT_EQ(vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys),
              DropDecision::refused(QString()));
}

// The right panel is moved into dirA/sub, so the target lies two levels below the drag's directory
// and inside the dragged folder. The source is not marked as having left its start, which does not
// matter for another panel.
TEST_F(MainWindowViewModelDropTest, AFolderCannotGoIntoItsOwnSubfolder) {
    navigate(vm_->rightPanel(), root_ + QStringLiteral("/dirA/sub"));
    const FileEntry dirA = local_->stat(root_ + QStringLiteral("/dirA"), CancellationToken());
    auto source = std::make_shared<PanelDragSource>(vm_->leftPanel(), local_, root_, QList<FileEntry>{dirA},
                                                    false, 1, QPointF());
    DropKeys keys;
    keys.allowsCopy = true;
    keys.allowsMove = true;
    keys.fromPanel = true;
    EXPECT_EQ(vm_->parts().dragDrop->evaluate(source.get(), vm_->rightPanel(), -1, keys),
              DropDecision::refused(Loc::tr(QStringLiteral("status.drop.into_itself"))));
    EXPECT_EQ(
        DropPolicy::checkPlacement(local_, {dirA}, local_, root_ + QStringLiteral("/dirA/sub")),
        DropPolicy::Placement::IntoItself);
    // dirAB begins with the same characters as dirA but is a sibling, so a bare prefix comparison
    // would wrongly refuse it. The folder need not exist for this check.
    EXPECT_EQ(DropPolicy::checkPlacement(local_, {dirA}, local_, root_ + QStringLiteral("/dirAB")),
              DropPolicy::Placement::Ok);
}

// Seven paths come down to two. dirA with and without a trailing slash counts once, as does the
// repeated a.txt; the missing path, the root and the empty string drop out.
TEST_F(MainWindowViewModelDropTest, DroppedPathsSkipDuplicatesMissingPathsAndRoots) {
    const QStringList paths{root_ + QStringLiteral("/a.txt"),
                            root_ + QStringLiteral("/dirA/"),
                            root_ + QStringLiteral("/dirA"),
                            root_ + QStringLiteral("/missing"),
                            QStringLiteral("/"),
                            QString(),
                            root_ + QStringLiteral("/a.txt")};
    const QList<FileEntry> entries = test::runTask(vm_->parts().dragDrop->statDroppedPathsAsync(paths));
    ASSERT_EQ(entries.size(), 2);
    // The first occurrence sets the order, and the stored path has lost the trailing slash.
    EXPECT_EQ(entries[0].path, root_ + QStringLiteral("/a.txt"));
    EXPECT_EQ(entries[1].path, root_ + QStringLiteral("/dirA"));
}

// An entry in the list does not count as lying inside itself, so dirA passes although it is
// compared with a list that contains it; sub is caught because dirA is there too.
TEST_F(MainWindowViewModelDropTest, NestedEntriesAndDuplicateNames) {
    const FileEntry dirA = local_->stat(root_ + QStringLiteral("/dirA"), CancellationToken());
    const FileEntry sub = local_->stat(root_ + QStringLiteral("/dirA/sub"), CancellationToken());
    const FileEntry a = local_->stat(root_ + QStringLiteral("/a.txt"), CancellationToken());
    EXPECT_TRUE(DropPolicy::isInsideOtherEntry(local_, sub, {dirA, sub, a}));
    EXPECT_FALSE(DropPolicy::isInsideOtherEntry(local_, dirA, {dirA, sub, a}));
    EXPECT_FALSE(DropPolicy::isInsideOtherEntry(local_, a, {dirA, sub, a}));

    // Three entries share a name when case is ignored: a.txt, A.TXT and a.txt again. The result
    // holds the name once, in the spelling met first.
    FileEntry upper = a;
    upper.name = QStringLiteral("A.TXT");
    upper.path = QStringLiteral("/elsewhere/A.TXT");
    FileEntry third = a;
    third.path = QStringLiteral("/third/a.txt");
    EXPECT_EQ(DropPolicy::duplicateNames({a, dirA, upper, third}),
              QStringList{QStringLiteral("a.txt")});
    EXPECT_TRUE(DropPolicy::duplicateNames({a, dirA}).isEmpty());
}

// a.txt already lies in the folder shown on the left and gone.txt does not exist, so the paste
// returns false and must not open a copy dialog.
TEST_F(MainWindowViewModelDropTest, PastedPathsAlreadyInTheDirectoryLeaveNothingToCopy) {
    const QStringList paths{root_ + QStringLiteral("/a.txt"), root_ + QStringLiteral("/gone.txt")};
    EXPECT_FALSE(test::runTask(vm_->pasteLocalPathsAsync(paths, vm_->leftPanel())));
    EXPECT_TRUE(dialogs_.copyDialogs.isEmpty());
}
