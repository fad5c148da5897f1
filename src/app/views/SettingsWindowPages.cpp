// The eight pages of SettingsWindow: each a scrolling form whose controls are bound to
// one value of the view model, relabelled on a language change.

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/SettingsChoice.h"
#include "app/views/SettingsWindow.h"
#include "app/views/settings/FlowLayout.h"
#include "app/views/settings/LanSyncSectionView.h"
#include "app/views/settings/NullableNumberBox.h"
#include "app/views/settings/WrappingCheckBox.h"
#include "core/loc/Loc.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qb {

namespace {

// The helpers below keep the key pointer itself in their text refreshes, so keys have to be string
// literals, or at least outlive the window.
QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

QString S(const char* text) {
    return QString::fromLatin1(text);
}

// The widget owns its effect, and setting a new one deletes the old one. A second call therefore
// replaces the opacity: 0.75 followed by 0.7 gives 0.7, not their product.
void dim(QWidget* widget, double opacity) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

// Signals are blocked because clear(), the first added item and setCurrentIndex() each can change
// the current index. Unblocked, a refill would pass such passing values, for example 0 after the
// first item, on to the model as if the user had chosen them. An index of -1 leaves the box
// without a selection.
void fillChoices(QComboBox* box, const QList<SettingsChoice*>& choices, int index) {
    const QSignalBlocker blocker(box);
    box->clear();
    for (const SettingsChoice* choice : choices)
        box->addItem(choice->label());
    box->setCurrentIndex(index);
}

} // namespace

// Makes a caption that follows the language. Its text refresh is filed here, before the caller
// files its own; refreshes run in that order, so a caller that copies label->text() into an
// accessible name gets the new text and not the old one.
QLabel* SettingsWindow::addLabel(QWidget* parent, const char* key, const char* name) {
    auto* label = new QLabel(parent);
    if (name)
        label->setObjectName(S(name));
    label->setWordWrap(true);
    label->setProperty("class", S("label"));
    onRetranslate([label, key] { label->setText(catalogText(key)); });
    label->setText(catalogText(key));
    return label;
}

// Adds a page, its header row and its key together, so the three share one index; calling it in a
// different order changes the order of the tabs. The layout it returns ends in a stretch that
// holds the sections at the top, and whatever is added later must go in before that last item.
QVBoxLayout* SettingsWindow::addPage(const char* name, const char* groupKey, const char* descriptionKey) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(S(name));
    scroll->setProperty("class", S("settingsPage"));
    // The content takes the width of the viewport, so long texts wrap. This matters because the
    // horizontal scroll bar is off and anything wider could not be reached by it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page itself would be a Tab stop that shows no focus between the tab list and the
    // first field; the area still scrolls to whichever field takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(24, 8, 16, 16);
    page->setSpacing(22);
    scroll->setWidget(content);
    pages_->addWidget(scroll);
    tabKeys_.append(groupKey);
    auto* header = new QListWidgetItem(tabs_);
    header->setText(catalogText(groupKey));

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    // Without a section addText() leaves the label out of any layout. It starts as a child of the
    // window and moves to the page's content widget when the heading layout joins the page below.
    QLabel* title = addText(nullptr, groupKey, "title");
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    heading->addWidget(title);
    heading->addWidget(addText(nullptr, descriptionKey, "hint"));
    page->addLayout(heading);
    page->addStretch(1);
    return page;
}

// Inserts at count() - 1, in front of the closing stretch. A new page holds its heading and the
// stretch, so count() is 2 and the first section goes to index 1; the next one finds 3 items and
// goes to index 2. A null headingKey makes a section without a heading, for pages whose title says
// enough.
QVBoxLayout* SettingsWindow::addSection(QVBoxLayout* page, const char* headingKey) {
    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    if (headingKey) {
        QLabel* heading = addText(nullptr, headingKey, "section");
        QFont font = heading->font();
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        heading->setContentsMargins(0, 4, 0, 2);
        section->addWidget(heading);
    }
    // Before the page's closing stretch.
    page->insertLayout(page->count() - 1, section);
    return section;
}

// Makes a wrapping text that follows the language. With a null section the caller has to place the
// label itself. Only the class "hint" is dimmed here, to 0.75; a caller that wants another
// strength calls dim() afterwards, or passes a different class and dims it alone.
QLabel* SettingsWindow::addText(QVBoxLayout* section, const char* key, const char* styleClass,
                                const char* name) {
    auto* text = new QLabel(this);
    if (name)
        text->setObjectName(S(name));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setProperty("class", S(styleClass));
    if (QLatin1String(styleClass) == QLatin1String("hint"))
        dim(text, 0.75);
    text->setText(catalogText(key));
    onRetranslate([text, key] { text->setText(catalogText(key)); });
    if (section)
        section->addWidget(text);
    return text;
}

// Binds one switch both ways. The model's value is put in before toggled is connected, so building
// the page writes nothing to the model. Later a click goes to setValue(), and a notice under the
// switch's property name brings the model's value back into the control.
WrappingCheckBox* SettingsWindow::addCheck(QVBoxLayout* section, SettingsSwitch which, const char* key,
                                           const char* name) {
    auto* check = new WrappingCheckBox(this);
    check->setObjectName(S(name));
    check->setText(catalogText(key));
    check->setChecked(model_->value(which));
    onRetranslate([check, key] { check->setText(catalogText(key)); });
    connect(check, &WrappingCheckBox::toggled, this, [this, which](bool on) { model_->setValue(which, on); });
    onChange(SettingsViewModel::propertyName(which), [this, check, which] {
        // Silences the inner box, so a value that comes from the model is not sent back to it as a
        // user's click.
        const QSignalBlocker blocker(check->box());
        check->setChecked(model_->value(which));
    });
    section->addWidget(check);
    return check;
}

// Returns the whole field, not the combo box, so a caller can add more below it. The object names
// are built from the given one: "Theme" gives "ThemeLabel" and "ThemeBox". The caller for the
// remote copy dates finds its box by such a name.
QWidget* SettingsWindow::addChoice(QVBoxLayout* section, SettingsIndex which, const char* labelKey,
                                   const char* name) {
    auto* field = new QWidget(this);
    auto* stack = new QVBoxLayout(field);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    const QString baseName = S(name);
    QLabel* label = addLabel(field, labelKey, nullptr);
    label->setObjectName(baseName + S("Label"));
    auto* box = new QComboBox(field);
    box->setObjectName(baseName + S("Box"));
    // The box asks for a width of about 12 characters whatever its entries are. Sized by contents,
    // one long entry, such as a font name, could make the page wider than its viewport.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
    label->setBuddy(box);
    box->setAccessibleName(label->text());
    onRetranslate([box, label] { box->setAccessibleName(label->text()); });
    stack->addWidget(label);
    stack->addWidget(box);

    // Also used to fill the box again, so it connects the label signals of whichever choices the
    // model holds at that time. The box is the receiver, which ends these connections when the box
    // is deleted.
    const auto fill = [this, box, which] {
        fillChoices(box, model_->choicesOf(which), model_->index(which));
        for (SettingsChoice* choice : model_->choicesOf(which)) {
            connect(choice, &SettingsChoice::labelChanged, box, [this, box, which, choice] {
                // The position is looked up when the label changes, not when it is connected,
                // because the list may have been replaced in between. A choice that is no longer
                // in it gives -1 and is skipped; the upper bound covers a box that still holds
                // fewer entries than the model.
                const int at = int(model_->choicesOf(which).indexOf(choice));
                if (at >= 0 && at < box->count())
                    box->setItemText(at, choice->label());
            });
        }
    };
    fill();
    // The font list is the one whose entries are bound to a property of their own, so it is filled
    // again when "FontFamilies" is reported. Its popup is also kept to 320 pixels and 14 rows.
    if (which == SettingsIndex::FontFamily) {
        box->view()->setMaximumHeight(320);
        box->setMaxVisibleItems(14);
        onChange(S("FontFamilies"), fill);
    }
    // Connected after the first fill. An index of -1 means that nothing is selected, and it must
    // not overwrite the model's value.
    connect(box, &QComboBox::currentIndexChanged, this, [this, which](int index) {
        if (index >= 0)
            model_->setIndex(which, index);
    });
    onChange(SettingsViewModel::propertyName(which), [this, box, which] {
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(model_->index(which));
    });
    section->addWidget(field);
    return field;
}

// Binds an optional number: an empty field travels as an empty optional in both directions,
// distinct from 0. Unlike addChoice() it returns the box itself, so that the caller can bind its
// enabled state. A null unitKey leaves out the text beside the box.
NullableNumberBox* SettingsWindow::addNumber(QVBoxLayout* section, SettingsNumber which, const char* labelKey,
                                             const char* unitKey, const char* name) {
    auto* field = new QWidget(this);
    auto* stack = new QVBoxLayout(field);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    const QString baseName = S(name);
    QLabel* label = addLabel(field, labelKey, nullptr);
    label->setObjectName(baseName + S("Label"));
    auto* box = new NullableNumberBox(SettingsViewModel::rangeOf(which), field);
    box->setObjectName(baseName + S("Box"));
    box->setValue(model_->number(which));
    label->setBuddy(box);
    box->setAccessibleName(label->text());
    onRetranslate([box, label] { box->setAccessibleName(label->text()); });
    stack->addWidget(label);
    auto* row = new QGridLayout;
    row->setHorizontalSpacing(8);
    // The box's column is at least 140 wide, and the second column takes the spare width, so the
    // box does not spread across the page.
    row->setColumnMinimumWidth(0, 140);
    row->addWidget(box, 0, 0);
    if (unitKey) {
        QLabel* unit = addLabel(field, unitKey, nullptr);
        unit->setObjectName(baseName + S("Unit"));
        row->addWidget(unit, 0, 1);
    }
    row->setColumnStretch(1, 1);
    stack->addLayout(row);
    connect(box, &NullableNumberBox::valueEdited, this,
            [this, which](std::optional<double> value) { model_->setNumber(which, value); });
    // The user's own edit comes back as a notice. By then the values are equal and the box is left
    // alone while the user types; only a value that differs from the one shown is written.
    onChange(SettingsViewModel::propertyName(which), [this, box, which] {
        if (box->value() != model_->number(which))
            box->setValue(model_->number(which));
    });
    section->addWidget(field);
    return box;
}

// Puts two combo boxes under one label: "LeftSort" gives "LeftSortLabel", "LeftSortColumnBox" and
// "LeftSortOrderBox". Each box is bound to its own index as in addChoice(), but the lists are
// filled once, so this suits choices that do not get replaced while the window is open.
void SettingsWindow::addSortPair(QVBoxLayout* section, SettingsIndex column, SettingsIndex order,
                                 const char* labelKey, const char* name) {
    auto* field = new QWidget(this);
    auto* stack = new QVBoxLayout(field);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    QLabel* label = addLabel(field, labelKey, nullptr);
    label->setObjectName(S(name) + S("Label"));
    stack->addWidget(label);
    auto* row = new QGridLayout;
    row->setHorizontalSpacing(8);
    const char* suffixes[] = {"ColumnBox", "OrderBox"};
    const SettingsIndex indexes[] = {column, order};
    for (int i = 0; i < 2; ++i) {
        const SettingsIndex which = indexes[i];
        auto* box = new QComboBox(field);
        box->setObjectName(S(name) + S(suffixes[i]));
        fillChoices(box, model_->choicesOf(which), model_->index(which));
        for (SettingsChoice* choice : model_->choicesOf(which))
            connect(choice, &SettingsChoice::labelChanged, box, [this, box, which, choice] {
                box->setItemText(int(model_->choicesOf(which).indexOf(choice)), choice->label());
            });
        // A label can have one buddy, and that is the first box. The accessible name gives the
        // second box its caption too.
        box->setAccessibleName(label->text());
        onRetranslate([box, label] { box->setAccessibleName(label->text()); });
        connect(box, &QComboBox::currentIndexChanged, this, [this, which](int index) {
            if (index >= 0)
                model_->setIndex(which, index);
        });
        onChange(SettingsViewModel::propertyName(which), [this, box, which] {
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(model_->index(which));
        });
        // Boxes go to grid columns 0 and 2; column 1 is an empty gap. The stretches below share
        // the spare width 2 to 1 between the sort column and its order.
        row->addWidget(box, 0, i * 2);
        if (i == 0)
            label->setBuddy(box);
    }
    row->setColumnStretch(0, 2);
    row->setColumnMinimumWidth(1, 8);
    row->setColumnStretch(2, 1);
    stack->addLayout(row);
    section->addWidget(field);
}

// The order of the addPage() calls is the order of the tabs, and the order within a page is also
// that in which its fields appear. page and section are reused, so a field belongs to the section
// opened last above it.
void SettingsWindow::buildPages() {
    using W = SettingsSwitch;
    using I = SettingsIndex;
    using N = SettingsNumber;

    QVBoxLayout* page =
        addPage("AppearanceTab", "settings.group.appearance", "settings.description.appearance");
    QVBoxLayout* section = addSection(page, nullptr);
    addChoice(section, I::Language, "settings.language", "Language");
    addChoice(section, I::Theme, "settings.theme", "Theme");
    section = addSection(page, "settings.section.font");
    addChoice(section, I::FontFamily, "settings.font_family", "FontFamily");
    // The unit's place holds a remark about the empty field here, since an empty size is a
    // permitted value of this box.
    addNumber(section, N::FontSize, "settings.font_size", "settings.font_size_empty_hint", "FontSize");
    section = addSection(page, "settings.section.updates");
    addCheck(section, W::CheckUpdatesOnStartup, "settings.check_updates_on_startup",
             "CheckUpdatesOnStartupCheck");

    page = addPage("PanelsTab", "settings.group.panels", "settings.description.panels");
    section = addSection(page, "settings.section.navigation");
    addCheck(section, W::ShowHiddenFiles, "settings.show_hidden_files", "ShowHiddenCheck");
    addCheck(section, W::RefreshLocalOnDirectoryEnter, "settings.refresh_local_on_directory_enter",
             "RefreshLocalCheck");
    addCheck(section, W::RememberDirectorySelectionOnParent,
             "settings.remember_directory_selection_on_parent", "RememberCursorCheck");
    addNumber(section, N::DirectoryHistoryLimit, "settings.directory_history_limit",
              "settings.entries_suffix", "DirectoryHistoryLimit");
    section = addSection(page, "settings.section.list");
    addNumber(section, N::RowSpacing, "settings.row_spacing", "settings.pixels_suffix", "RowSpacing");
    addChoice(section, I::LeftViewMode, "settings.left_default_view_mode", "LeftViewMode");
    addChoice(section, I::RightViewMode, "settings.right_default_view_mode", "RightViewMode");
    addChoice(section, I::LeftIconSize, "settings.left_icon_size", "LeftIconSize");
    addChoice(section, I::RightIconSize, "settings.right_icon_size", "RightIconSize");
    addSortPair(section, I::LeftSortColumn, I::LeftSortOrder, "settings.left_default_sort", "LeftSort");
    addSortPair(section, I::RightSortColumn, I::RightSortOrder, "settings.right_default_sort", "RightSort");

    page = addPage("SizesTab", "settings.group.sizes", "settings.description.sizes");
    section = addSection(page, "settings.section.units");
    addChoice(section, I::SizeUnit, "settings.size_display_unit", "SizeUnit");
    addChoice(section, I::SizeUnitBase, "settings.size_unit_base", "SizeUnitBase");
    section = addSection(page, "settings.section.summary");
    addChoice(section, I::SummarySizeUnit, "settings.summary_size_unit", "SummarySizeUnit");
    addCheck(section, W::SummaryRecursiveLocal, "settings.summary_recursive_local",
             "SummaryRecursiveLocalCheck");
    addCheck(section, W::SummaryRecursiveNetwork, "settings.summary_recursive_network",
             "SummaryRecursiveNetworkCheck");
    addCheck(section, W::SummaryRecursiveRemote, "settings.summary_recursive_remote",
             "SummaryRecursiveRemoteCheck");

    page = addPage("TransfersTab", "settings.group.transfers", "settings.description.transfers");
    section = addSection(page, nullptr);
    addChoice(section, I::ConflictAction, "settings.transfer_conflict_default_action", "ConflictAction");
    addCheck(section, W::ConfirmDragAndDrop, "settings.confirm_drag_and_drop", "ConfirmDragAndDropCheck");
    addCheck(section, W::CleanupMacosMetadataAfterTransfer, "settings.cleanup_macos_metadata_after_transfer",
             "CleanupMetadataCheck");

    page = addPage("ConnectionsTab", "settings.group.connections", "settings.description.connections");
    section = addSection(page, "settings.section.timeouts");
    addNumber(section, N::FtpConnectTimeout, "settings.ftp_connect_timeout_seconds",
              "settings.seconds_suffix", "ConnectTimeout");
    addNumber(section, N::FtpTransferTimeout, "settings.ftp_transfer_timeout_seconds",
              "settings.seconds_suffix", "TransferTimeout");
    addCheck(section, W::RetryFtpTransferOnTimeout, "settings.ftp_retry_on_timeout", "RetryCheck");
    // The retry count has no unit, so the key is null. Its enabled state follows the model's own
    // property and is not worked out from the check box above, which keeps the rule in one place.
    NullableNumberBox* retries =
        addNumber(section, N::FtpTimeoutRetries, "settings.ftp_timeout_retries", nullptr, "Retries");
    bindEnabled(retries, S("IsRetriesEnabled"), [this] { return model_->isRetriesEnabled(); });
    section = addSection(page, "settings.section.remote");
    addCheck(section, W::VerifyFtpTransferIntegrity, "settings.ftp_verify_transfer_integrity", "VerifyCheck");
    addCheck(section, W::FastRemoteTransfers, "settings.fast_remote_transfers", "FastRemoteCheck");
    // The hint goes into the field's own layout and not into the section, so it stands 6 below the
    // box instead of 10. The cast relies on addChoice() giving its field a QVBoxLayout.
    QWidget* dates = addChoice(section, I::RemoteCopyDates, "settings.remote_copy_dates", "RemoteCopyDates");
    addText(static_cast<QVBoxLayout*>(dates->layout()), "settings.remote_copy_dates_hint", "hint",
            "RemoteCopyDatesHint");
    // Found by the name that addChoice() builds from "RemoteCopyDates" and "Box". If either part
    // changes, the search gives null and bindEnabled() would dereference it. Only the box is
    // disabled; its label and hint stay as they are.
    QWidget* datesBox = dates->findChild<QComboBox*>(S("RemoteCopyDatesBox"));
    bindEnabled(datesBox, S("IsRemoteCopyDatesEnabled"),
                [this] { return model_->isRemoteCopyDatesEnabled(); });
    addCheck(section, W::RefreshRemoteOnDirectoryEnter, "settings.refresh_remote_on_directory_enter",
             "RefreshRemoteCheck");
    addCheck(section, W::ShowFtpConversationLog, "settings.ftp_full_info", "FullInfoCheck");
    section = addSection(page, "settings.section.shares");
    addNumber(section, N::NetworkMountTimeout, "settings.network_mount_timeout_seconds",
              "settings.seconds_suffix", "NetworkMountTimeout");

    page = addPage("MediaTab", "settings.group.media", "settings.description.media");
    section = addSection(page, "settings.group.preview");
    addCheck(section, W::PreviewImageWrap, "settings.preview_image_wrap", "PreviewImageWrapCheck");
    addCheck(section, W::PreviewBrowseAllMedia, "settings.preview_browse_all_media",
             "PreviewBrowseAllMediaCheck");
    section = addSection(page, "settings.group.video");
    // Built by hand because the helpers above cover switches, choices and numbers, but no free
    // text.
    auto* ffmpegField = new QWidget(this);
    auto* ffmpegStack = new QVBoxLayout(ffmpegField);
    ffmpegStack->setContentsMargins(0, 0, 0, 0);
    ffmpegStack->setSpacing(6);
    QLabel* ffmpegLabel = addLabel(ffmpegField, "settings.ffmpeg_path", nullptr);
    ffmpegLabel->setObjectName(S("FfmpegPathLabel"));
    auto* ffmpeg = new QLineEdit(ffmpegField);
    ffmpeg->setObjectName(S("FfmpegPathBox"));
    ffmpeg->setText(model_->ffmpegPath());
    ffmpegLabel->setBuddy(ffmpeg);
    ffmpeg->setAccessibleName(ffmpegLabel->text());
    onRetranslate([ffmpeg, ffmpegLabel] { ffmpeg->setAccessibleName(ffmpegLabel->text()); });
    // textEdited reports typing but not setText(), so the update below needs no signal blocker.
    connect(ffmpeg, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setFfmpegPath(text); });
    // Writing the text moves the cursor to the end. The comparison keeps the user's own typing,
    // which comes back as a notice, from doing that in the middle of the path.
    onChange(S("FfmpegPath"), [this, ffmpeg] {
        if (ffmpeg->text() != model_->ffmpegPath())
            ffmpeg->setText(model_->ffmpegPath());
    });
    ffmpegStack->addWidget(ffmpegLabel);
    ffmpegStack->addWidget(ffmpeg);
    ffmpegStack->addSpacing(6);
    section->addWidget(ffmpegField);
    QLabel* ffmpegHint = addText(section, "settings.ffmpeg_path_hint", "hint", "FfmpegPathHint");
    // Replaces the 0.75 that addText() gave this hint.
    dim(ffmpegHint, 0.7);

    page = addPage("BurningTab", "settings.group.burning", "settings.description.burning");
    section = addSection(page, nullptr);
    addCheck(section, W::BurnVerifyData, "settings.burn_verify_data", "BurnVerifyCheck");
    addCheck(section, W::BurnBdSpareAreas, "settings.burn_bd_spare_areas", "BurnSpareAreasCheck");
    // The empty class keeps addText() from dimming the text, so the 0.7 below is its one effect.
    // The left margin of 28 indents it beneath the check box it explains.
    QLabel* spareHint = addText(section, "settings.burn_bd_spare_areas_hint", "", "BurnSpareAreasHint");
    spareHint->setContentsMargins(28, 0, 0, 0);
    dim(spareHint, 0.7);

    page = addPage("SyncTab", "settings.group.sync", "settings.description.sync");
    section = addSection(page, "settings.section.sync_content");
    addCheck(section, W::SyncConnections, "settings.sync.connections", "SyncConnectionsCheck");
    WrappingCheckBox* passwords =
        addCheck(section, W::SyncPasswords, "settings.sync.passwords", "SyncPasswordsCheck");
    // Indented by 28 as a dependent of the connections switch above; the hint after it is indented
    // by 56, one step further. Whether it can be changed is the model's decision.
    passwords->setContentsMargins(28, 0, 0, 0);
    bindEnabled(passwords, S("IsSyncPasswordsEnabled"), [this] { return model_->isSyncPasswordsEnabled(); });
    QLabel* keychain = addText(section, "settings.sync.passwords_keychain_hint", "hint", "SyncKeychainHint");
    keychain->setContentsMargins(56, 0, 0, 0);
    // Read once while the page is built; no notice changes it afterwards.
    keychain->setVisible(model_->showsKeychainHint());
    addCheck(section, W::SyncTerminals, "settings.sync.terminals", "SyncTerminalsCheck");
    addCheck(section, W::SyncFavorites, "settings.sync.favorites", "SyncFavoritesCheck");
    addCheck(section, W::SyncProgramSettings, "settings.sync.program_settings", "SyncProgramSettingsCheck");
    addCheck(section, W::SyncLanguage, "settings.sync.language", "SyncLanguageCheck");
    addCheck(section, W::SyncTheme, "settings.sync.theme", "SyncThemeCheck");
    addCheck(section, W::SyncFont, "settings.sync.font", "SyncFontCheck");
    addCheck(section, W::SyncShortcuts, "settings.sync.shortcuts", "SyncShortcutsCheck");

    section = addSection(page, "settings.section.sync_file");
    addText(section, "settings.sync.file_hint", "hint");
    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(S("SyncFileButtons"));
    auto* flow = new FlowLayout(buttonRow, 0, 0);
    // Both buttons are described as data, so that the loop gives them the same size, text refresh
    // and command binding.
    const struct {
        const char* name;
        const char* key;
        Command* command;
    } buttons[] = {{"SyncExportButton", "settings.sync.export", model_->exportToFileCommand()},
                   {"SyncImportButton", "settings.sync.import", model_->importFromFileCommand()}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(buttonRow);
        button->setObjectName(S(b.name));
        // Keeps the button from becoming the dialog's Enter button when it gets the focus; Enter
        // goes on meaning OK.
        button->setAutoDefault(false);
        button->setMinimumWidth(88);
        // The margins of the row: 8 right and below each button.
        auto* holder = new QWidget(buttonRow);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 8, 8);
        holderLayout->addWidget(button);
        flow->addWidget(holder);
        // Copied out of the table, as is the command below: the table is local to this function,
        // while the lambdas run long after it has returned. The key still points at a literal.
        const char* key = b.key;
        button->setText(catalogText(key));
        onRetranslate([button, key] { button->setText(catalogText(key)); });
        Command* command = b.command;
        // The first state is read directly, because canExecuteChanged reports later changes only.
        // A connection ends when either its sender or its receiver is deleted, so neither lambda
        // is called with a dangling button or command.
        button->setEnabled(command->canExecute());
        connect(command, &Command::canExecuteChanged, button,
                [button, command] { button->setEnabled(command->canExecute()); });
        connect(button, &QPushButton::clicked, command, [command] { command->execute(); });
    }
    section->addWidget(buttonRow);
    const struct {
        const char* name;
        const char* property;
        std::function<QString()> text;
    } lines[] = {{"SyncLastExportText", "LastExportText", [this] { return model_->lastExportText(); }},
                 {"SyncLastImportText", "LastImportText", [this] { return model_->lastImportText(); }}};
    for (const auto& line : lines) {
        auto* label = new QLabel(this);
        label->setObjectName(S(line.name));
        label->setWordWrap(true);
        label->setProperty("class", S("hint"));
        dim(label, 0.75);
        // A copy for the lambda, since the table of lines ends with this function.
        const std::function<QString()> text = line.text;
        // An empty text hides the label, and a hidden label takes no room in the layout. Before
        // the first export, for instance, an empty text leaves no gap, and the line appears when
        // the property is reported with a text.
        const auto show = [label, text] {
            label->setText(text());
            label->setVisible(!label->text().isEmpty());
        };
        show();
        onChange(S(line.property), show);
        section->addWidget(label);
    }
    // Without a LAN service the tab ends here: no heading, no status row, no Stop.
    if (model_->hasLan())
        buildLanSection(page);
}

// Needs a model with a LAN section, which the caller checks through hasLan(). Everything goes into
// one widget that holds the heading, the section's view and the status row, placed at the end of
// the sync page.
void SettingsWindow::buildLanSection(QVBoxLayout* page) {
    auto* lan = new QWidget(this);
    lan->setObjectName(S("LanSection"));
    auto* stack = new QVBoxLayout(lan);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    QLabel* heading = addText(stack, "settings.section.sync_lan", "section", "LanSectionHeading");
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setContentsMargins(0, 4, 0, 2);

    auto* content = new QWidget(lan);
    content->setObjectName(S("LanSectionContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The view gets plain pointers to both models. The window's shared pointer keeps the settings
    // model alive, and the view itself belongs to the content widget.
    contentLayout->addWidget(new LanSyncSectionView(model_->lan().get(), model_.get(), content));
    stack->addWidget(content);

    auto* row = new QWidget(lan);
    row->setObjectName(S("SyncStatusRow"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    auto* status = new QLabel(row);
    status->setObjectName(S("SyncStatusLabel"));
    status->setWordWrap(true);
    status->setProperty("class", S("label"));
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status->setContentsMargins(0, 0, 8, 0);
    grid->addWidget(status, 0, 0);
    // The text takes the spare width, which keeps the button at the right edge while a long status
    // wraps.
    grid->setColumnStretch(0, 1);
    // The one place where this pointer is set. Without the section it stays null, which
    // focusStopButton() checks before it uses the button.
    syncCancel_ = new QPushButton(row);
    syncCancel_->setObjectName(S("SyncCancelButton"));
    syncCancel_->setAutoDefault(false);
    syncCancel_->setMinimumWidth(88);
    grid->addWidget(syncCancel_, 0, 1);
    syncCancel_->setText(catalogText("settings.sync.lan_cancel"));
    onRetranslate([this] { syncCancel_->setText(catalogText("settings.sync.lan_cancel")); });
    // The same command that Escape executes in keyPressEvent(), so the key and the button stop the
    // operation in the same way.
    Command* cancel = model_->cancelSyncCommand();
    syncCancel_->setEnabled(cancel->canExecute());
    connect(cancel, &Command::canExecuteChanged, syncCancel_,
            [this, cancel] { syncCancel_->setEnabled(cancel->canExecute()); });
    connect(syncCancel_, &QPushButton::clicked, cancel, [cancel] { cancel->execute(); });
    // Run once now and then on each change of the status text. The text is set as the accessible
    // name too, so that the event below announces what is on screen.
    const auto showStatus = [this, status] {
        status->setText(model_->syncStatusText());
        status->setAccessibleName(model_->syncStatusText());
        // Qt 6.4 has no live regions; a changed name is what a screen reader can follow.
        QAccessibleEvent event(status, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    };
    showStatus();
    onChange(S("SyncStatusText"), showStatus);
    row->setVisible(model_->hasSyncStatus());
    // This update runs after onViewModelPropertyChanged() has asked for the focus on Stop. That
    // request is queued for this reason: the row has to be visible before the button can take the
    // focus.
    onChange(S("HasSyncStatus"), [this, row] { row->setVisible(model_->hasSyncStatus()); });
    stack->addWidget(row);
    // Before the page's closing stretch.
    page->insertWidget(page->count() - 1, lan);
}

} // namespace qb
