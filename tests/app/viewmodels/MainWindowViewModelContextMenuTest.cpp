/*
 * Builds context menus for the left panel and checks which entries appear, in which order and what
 * they run. The menu comes from buildAsync, is turned into catalog keys by keysOf and is then
 * compared with a list put together from a shared middle part. What a menu offers depends on the
 * file system, on the attached controllers and on the scopes set by a test. The fixture points the
 * desktop's lookup paths at a temporary tree with one application, so the installed programs of
 * the machine do not matter.
 */
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "core/burning/IDiscBurner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"
#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qb;

namespace {

// Creates missing parent folders and replaces an existing file. A failed ASSERT leaves only this
// helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Works on the path text alone and does not touch the disk, so it also serves paths that exist
// only in the in-memory file system. That is why the caller has to say whether it is a directory.
FileEntry entryOf(const QString& path, bool directory) {
    FileEntry entry;
    entry.name = QFileInfo(path).fileName();
    entry.path = path;
    entry.fileType = directory ? FileType::Directory : FileType::File;
    return entry;
}

// A burner without drives: the burn options find nothing to write to.
class NoDrives : public IDiscBurner {
public:
    QList<DiscDrive> listDrives(const CancellationToken&) override { return {}; }
    DiscMedia inspectMedia(const DiscDrive&, const CancellationToken&) override { return {}; }
    void burn(const DiscBurnRequest&, const ProgressSink<DiscBurnProgress>&, const CancellationToken&) override {}
};

// The menu written as catalog keys: "-" for a separator, "key[a,b]" for a sub-menu with
// the captions of its children.
QStringList keysOf(const QList<ContextMenuItem>& items, const QStringList& keys) {
    // Maps from caption back to key. If two keys had the same caption, the later one in the list
    // would win, because insert replaces the earlier value.
    QHash<QString, QString> keyOfCaption;
    for (const QString& key : keys)
        keyOfCaption.insert(Loc::tr(key), key);
    QStringList result;
    for (const ContextMenuItem& item : items) {
        if (item.isSeparator()) {
            result << QStringLiteral("-");
            continue;
        }
        // A caption without a key stays as it is. That is how "Eject", which a test supplies
        // itself, appears in the expected lists.
        QString text = keyOfCaption.value(item.label(), item.label());
        if (!item.children().isEmpty()) {
            QStringList children;
            // Children are written by their plain caption, since program names have no key: one
            // child gives "context.open_with[Viewer]".
            for (const ContextMenuItem& child : item.children())
                children << child.label();
            text += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        result << text;
    }
    return result;
}

// The keys that keysOf can translate back. A new menu entry has to be added here, or its caption
// turns up in place of its key. Only the keys are stored at start-up; the captions are looked up
// later, once the language is set.
const QStringList allKeys{
    "context.open",
    "context.open_system",
    "context.open_with",
    "context.view",
    "context.edit",
    "context.statistics",
    "context.copy_link",
    "context.compress",
    "context.burn_disc",
    "context.convert_video",
    "context.extract_audio",
    "context.copy",
    "context.move",
    "context.rename",
    "context.new_text_file",
    "context.new_folder",
    "context.paste_clipboard",
    "context.delete",
    "context.trash",
    "context.reveal",
    "context.statistics_directory",
    "context.refresh",
    "context.properties",
    "context.properties_directory",
};

// Sets up a small desktop of its own: one program, one MIME association and a process runner that
// records requests. The environment is changed in SetUp, before a test builds its first menu.
class MainWindowViewModelContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(xdg_.isValid());
        // One application, for plain text only; the MIME database itself is the system's.
        const QString data = xdg_.path() + QStringLiteral("/data");
        viewer_ = xdg_.path() + QStringLiteral("/bin/viewer");
        writeFile(viewer_, "#!/bin/sh\n");
        // The execute bit makes the script a proper program for the Exec line below. It is never
        // run, because the runner only records the request.
        QFile::setPermissions(viewer_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // In a desktop entry %f stands for a single file path, so opening a file should give
        // exactly one argument.
        writeFile(data + QStringLiteral("/applications/viewer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + viewer_.toUtf8() + " %f\n");
        // Only plain text is tied to the viewer, which is why the ZIP file in the tests gets no
        // "open with" entry.
        writeFile(data + QStringLiteral("/applications/mimeinfo.cache"),
                  "[MIME Cache]\ntext/plain=viewer.desktop;\n");
        // The new XDG_DATA_DIRS below hides /usr/share, so the MIME database is linked into the
        // temporary tree to keep file types recognisable.
        if (QFileInfo::exists(QStringLiteral("/usr/share/mime")))
            QFile::link(QStringLiteral("/usr/share/mime"), data + QStringLiteral("/mime"));
        // All four variables are redirected, data and configuration, system and user, so that no
        // association of the person running the tests slips into a menu.
        environment_.set("XDG_DATA_DIRS", data.toUtf8());
        environment_.set("XDG_DATA_HOME", (xdg_.path() + QStringLiteral("/home-data")).toUtf8());
        environment_.set("XDG_CONFIG_HOME", (xdg_.path() + QStringLiteral("/config")).toUtf8());
        environment_.set("XDG_CONFIG_DIRS", (xdg_.path() + QStringLiteral("/etc-xdg")).toUtf8());
    }

    // Without operations no file-operations controller is attached, and the menu loses the entries
    // that need the desktop. The settings store is null, so nothing is read from or written to a
    // settings file.
    std::unique_ptr<MainWindowViewModel> create(FileSystemPtr fileSystem, bool withOperations) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::move(fileSystem), home_.path());
        if (withOperations)
            vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_, nullptr,
                                                     std::make_shared<PlatformActions>(runner_));
        return vm;
    }

    // An entry gives the menu of that file or folder; std::nullopt gives the menu of the panel's
    // background.
    QStringList build(MainWindowViewModel& vm, std::optional<FileEntry> entry) {
        return keysOf(test::runTask(vm.parts().contextMenu->buildAsync(vm.leftPanel(), std::move(entry))),
                      allKeys);
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir home_;
    QTemporaryDir xdg_;
    QString viewer_;
    test::ScopedEnvironment environment_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<test::RecordingProcessRunner> runner_ = std::make_shared<test::RecordingProcessRunner>();
    test::ScriptedDialogs dialogs_;
};

// The run of entries that the menus of files and folders share, local or remote. The media test
// inserts into a copy by index, so a change of order here has to be followed there.
const QStringList entryMiddle{"context.statistics",
                              "context.copy_link",
                              "context.compress",
                              "context.burn_disc",
                              "-",
                              "context.copy",
                              "context.move",
                              "context.rename",
                              "-",
                              "context.new_text_file",
                              "context.new_folder",
                              "context.paste_clipboard",
                              "-",
                              "context.delete"};

} // namespace

TEST_F(MainWindowViewModelContextMenuTest, LocalFolderFileArchiveAndBackgroundInOrder) {
    auto vm = create(std::make_shared<LocalFileSystem>(), true);
    const QString folder = QDir(home_.path()).filePath(QStringLiteral("docs"));
    const QString text = QDir(home_.path()).filePath(QStringLiteral("notes.txt"));
    // The upper-case extension is deliberate: archives must be recognised whatever the case. The
    // file holds just two bytes, so the menu cannot depend on a readable archive.
    const QString archive = QDir(home_.path()).filePath(QStringLiteral("pack.ZIP"));
    QDir().mkpath(folder);
    writeFile(text, "hello\n");
    writeFile(archive, "PK");

    const QStringList trashAndReveal{"context.trash", "-", "context.reveal", "-", "context.refresh"};
    // Folders and archives can be opened in the panel, while files get the system, view and edit
    // entries. "Open with" needs a registered program, and of the three entries only the folder
    // ends with properties.
    const struct {
        const char* name;
        std::optional<FileEntry> entry;
        QStringList expected;
    } cases[] = {
        {"local folder", entryOf(folder, true),
         QStringList{"context.open", "-"} + entryMiddle + trashAndReveal +
             QStringList{"-", "context.properties"}},
        {"local text file", entryOf(text, false),
         QStringList{"context.open_system", "context.open_with[Viewer]", "context.view", "context.edit",
                     "-"} +
             entryMiddle + trashAndReveal},
        {"local archive without applications", entryOf(archive, false),
         QStringList{"context.open", "context.open_system", "context.view", "context.edit", "-"} +
             entryMiddle + trashAndReveal},
        {"local background", std::nullopt,
         QStringList{"context.new_text_file", "context.new_folder", "context.paste_clipboard", "-",
                     "context.statistics_directory", "-", "context.refresh", "-",
                     "context.properties_directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(*vm, c.entry), c.expected);
    }
}

// The same kind of text file as in the test above, but with no controller attached: opening with
// the system or a program, trash and reveal are gone, while view and edit stay.
TEST_F(MainWindowViewModelContextMenuTest, WithoutTheFileOperationsControllerTheDesktopEntriesAreMissing) {
    auto vm = create(std::make_shared<LocalFileSystem>(), false);
    const QString text = QDir(home_.path()).filePath(QStringLiteral("notes.txt"));
    writeFile(text, "hello\n");
    const QStringList expected =
        QStringList{"context.view", "context.edit", "-"} + entryMiddle + QStringList{"-", "context.refresh"};
    EXPECT_EQ(build(*vm, entryOf(text, false)), expected);
}

// The operations are attached here, so the entries that are missing are missing because the file
// system is not local, not for lack of a controller.
TEST_F(MainWindowViewModelContextMenuTest, RemotePanelOffersNoLocalEntries) {
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/srv"));
    // Added without content, yet its menu has the open entry, so the name is enough to recognise
    // the archive. The plain a.txt beside it has no such entry.
    memory->addFile(QStringLiteral("/srv/a.tar.gz"));
    memory->addFile(QStringLiteral("/srv/a.txt"));
    auto vm = create(memory, true);
    const struct {
        const char* name;
        std::optional<FileEntry> entry;
        QStringList expected;
    } cases[] = {
        {"archive file", entryOf(QStringLiteral("/srv/a.tar.gz"), false),
         QStringList{"context.open", "context.view", "context.edit", "-"} + entryMiddle +
             QStringList{"-", "context.refresh"}},
        {"plain file", entryOf(QStringLiteral("/srv/a.txt"), false),
         QStringList{"context.view", "context.edit", "-"} + entryMiddle +
             QStringList{"-", "context.refresh"}},
        {"folder", entryOf(QStringLiteral("/srv"), true),
         QStringList{"context.open", "-"} + entryMiddle + QStringList{"-", "context.refresh"}},
        {"background", std::nullopt,
         QStringList{"context.new_text_file", "context.new_folder", "context.paste_clipboard", "-",
                     "context.statistics_directory", "-", "context.refresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build(*vm, c.entry), c.expected);
    }
}

TEST_F(MainWindowViewModelContextMenuTest, MediaScopesAndVolumeEntriesTakeTheirPlaces) {
    auto vm = create(std::make_shared<LocalFileSystem>(), false);
    const QString folder = QDir(home_.path()).filePath(QStringLiteral("films"));
    QDir().mkpath(folder);
    // Collects the paths for which volume entries are requested. The callback holds it by
    // reference, so it is declared ahead of the scopes and lives until the end of the test.
    QStringList volumePaths;
    EntryMenuScopes scopes;
    // The video scope accepts only the folder "films", while the audio scope accepts whatever
    // entry it is asked about. The background menu still shows neither item, since it has no
    // entry.
    scopes.isVideoScope = [](FilePanelViewModel*, const FileEntry& entry) { return entry.name == "films"; };
    scopes.isAudioExtractionScope = [](FilePanelViewModel*, const FileEntry&) { return true; };
    // The path is taken by value, so the coroutine owns its copy even if it finishes after the
    // caller's string has gone.
    scopes.volumeMenuItems = [&volumePaths](QString path) -> qb::Task<QList<ContextMenuItem>> {
        volumePaths << path;
        co_return QList<ContextMenuItem>{ContextMenuItem(QStringLiteral("Eject"), [] {})};
    };
    // The scopes have to be set before a menu is built; the first build below already relies on
    // them.
    vm->parts().contextMenu->setScopes(scopes);

    QStringList middle = entryMiddle;
    // Position 4 is the separator after "context.burn_disc". The first insert pushes it to 5 and
    // the second to 6, so both media entries end up directly behind the burn entry.
    middle.insert(4, QStringLiteral("context.convert_video"));
    middle.insert(5, QStringLiteral("context.extract_audio"));
    // No controller is attached, so there is no trash or reveal entry. The volume entries form a
    // group of their own between refresh and properties.
    const QStringList folderItems =
        QStringList{"context.open", "-"} + middle +
        QStringList{"-", "context.refresh", "-", "Eject", "-", "context.properties"};
    EXPECT_EQ(build(*vm, entryOf(folder, true)), folderItems);
    EXPECT_EQ(build(*vm, std::nullopt),
              (QStringList{"context.new_text_file", "context.new_folder", "context.paste_clipboard", "-",
                           "context.statistics_directory", "-", "context.refresh", "-", "Eject", "-",
                           "context.properties_directory"}));
    // One request for each menu: the first with the path of the folder, the second with the
    // panel's own path, as the background has no entry.
    EXPECT_EQ(volumePaths, (QStringList{folder, vm->leftPanel()->path()}));
}

TEST_F(MainWindowViewModelContextMenuTest, EntriesRunTheirOperations) {
    // Stands before the view model because its dialogs are attached to the controllers further
    // down and have to outlive them.
    test::FunctionDialogsDouble functionDialogs;
    auto vm = create(std::make_shared<LocalFileSystem>(), true);
    const QString text = QDir(home_.path()).filePath(QStringLiteral("notes.txt"));
    writeFile(text, "hello\n");
    // Kept as a local list for the whole test, because find returns pointers into it. Changing or
    // replacing the list would leave those pointers dangling.
    const QList<ContextMenuItem> items =
        test::runTask(vm->parts().contextMenu->buildAsync(vm->leftPanel(), entryOf(text, false)));
    // Searches the top level only, by translated caption, and gives a null pointer when the entry
    // is missing; the callers assert on that before using it.
    auto find = [&](const char* key) -> const ContextMenuItem* {
        for (const ContextMenuItem& item : items) {
            if (item.label() == Loc::tr(QString::fromLatin1(key)))
                return &item;
        }
        return nullptr;
    };

    const ContextMenuItem* openWith = find("context.open_with");
    ASSERT_NE(openWith, nullptr);
    ASSERT_EQ(openWith->children().size(), 1);
    EXPECT_TRUE(openWith->isEnabled());
    // The parent of a sub-menu can be enabled without having an action; only its children run
    // something.
    EXPECT_FALSE(openWith->action());
    // The program starts off the UI thread.
    openWith->children().first().action()();
    // The request is recorded by a background task, so the runner may be read only after the kept
    // tasks have ended.
    test::waitForKeptTasks(*vm->operations(), vm.get());
    ASSERT_FALSE(runner_->requests().isEmpty());
    // The program comes from the Exec line of the desktop entry, and the file's path takes the
    // place of %f as the only argument.
    EXPECT_EQ(runner_->requests().last().fileName, viewer_);
    EXPECT_EQ(runner_->requests().last().arguments, QStringList{text});

    // Burn to Disc... opens the burn options of the Functions tools.
    const ContextMenuItem* burn = find("context.burn_disc");
    ASSERT_NE(burn, nullptr);
    // Without the Functions tools attached it does nothing, and never says it is missing.
    test::runTask(vm->leftPanel()->refreshAsync(QStringLiteral("notes.txt")));
    // The same menu item is run before and after the tools are attached. Its action therefore has
    // to look for them when it runs, not when the menu was built.
    burn->action()();
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_EQ(vm->statusText(), QString());
    vm->parts().controllers->attachFunctions(functionDialogs.all(), std::make_shared<NoDrives>());
    burn->action()();
    test::waitForKeptTasks(*vm->operations(), vm.get());
    // Exactly one dialog: the earlier run without the tools must not have been queued and carried
    // out later.
    ASSERT_EQ(functionDialogs.burnOptions.size(), 1);
    // One file: the label is the panel directory's name.
    EXPECT_EQ(functionDialogs.burnOptions.first()->label(), QDir(home_.path()).dirName());
    EXPECT_EQ(vm->statusText(), QString());

    // Every command entry is enabled; separators are not.
    for (const ContextMenuItem& item : items)
        EXPECT_EQ(item.isEnabled(), !item.isSeparator()) << item.label().toStdString();
}
