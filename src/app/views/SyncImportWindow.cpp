/*
 * Shows the changes of an import as a tree of groups with checkable rows and reports whether the
 * user applied them. create checks its arguments and calls build, which lays out the widgets, lets
 * fill make the rows, lets showTexts write the captions and only then connects the signals. Ticks
 * travel from row to item and from item back to row, and filling_ marks changes made by the window
 * itself so that they are not sent back as user input. The model is shared with the caller, who
 * finds the ticks there afterwards.
 */
#include "app/views/SyncImportWindow.h"

#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCoroFuture>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

namespace qb {

namespace {

// The data role that ties a tree entry to its view model, stored as a QObject pointer: the group
// on a heading, the item on a row below it. The tree does not own these objects; model_ keeps the
// model alive for the window's lifetime.
constexpr int itemRole = Qt::UserRole + 1;

QString catalogText(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// Opacity is used instead of a colour, so the text keeps following the palette. The widget takes
// ownership of the effect.
void dim(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.75);
    widget->setGraphicsEffect(effect);
}

SyncImportItemViewModel* itemOf(const QTreeWidgetItem* row) {
    return static_cast<SyncImportItemViewModel*>(row->data(0, itemRole).value<QObject*>());
}

} // namespace

SyncImportWindow::SyncImportWindow(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

SyncImportWindow* SyncImportWindow::create(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SyncImportWindow(owner, std::move(viewModel));
    DialogWindows::adoptOwnerLook(owner, window);
    window->build();
    return window;
}

// An item of kind "Host" with text "web1" and hint "exists" reads "Host  ·  web1" with "exists" on
// a second line; without a hint there is no line break.
QString SyncImportWindow::rowText(const SyncImportItemViewModel& item) {
    QString text = item.kindText() + QStringLiteral("  \u00B7  ") + item.text();
    if (item.hasHint())
        text += QLatin1Char('\n') + item.hint();
    return text;
}

void SyncImportWindow::build() {
    setObjectName(QStringLiteral("SyncImportWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    resize(640, 520);
    setMinimumSize(480, 340);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setVerticalSpacing(0);

    source_ = new QLabel(this);
    source_->setObjectName(QStringLiteral("SourceText"));
    source_->setWordWrap(true);
    QFont bold = source_->font();
    bold.setWeight(QFont::DemiBold);
    source_->setFont(bold);
    grid->addWidget(source_, 0, 0);

    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("PromptText"));
    prompt_->setWordWrap(true);
    prompt_->setContentsMargins(0, 6, 0, 10);
    dim(prompt_);
    grid->addWidget(prompt_, 1, 0);

    changes_ = new QTreeWidget(this);
    changes_->setObjectName(QStringLiteral("GroupsList"));
    changes_->setHeaderHidden(true);
    changes_->setColumnCount(1);
    changes_->setRootIsDecorated(false);
    // The user can neither expand nor collapse a group, so the expandAll call in fill is what
    // makes the rows visible.
    changes_->setItemsExpandable(false);
    changes_->setWordWrap(true);
    // Row heights must be measured one by one, because a hint or a wrapped description makes some
    // rows taller than others.
    changes_->setUniformRowHeights(false);
    changes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    changes_->setSelectionMode(QAbstractItemView::NoSelection);
    changes_->header()->setStretchLastSection(true);
    changes_->setStyleSheet(QStringLiteral("QTreeWidget#GroupsList { border: 1px solid palette(mid); "
                                           "border-radius: 4px; padding: 8px 10px; }"));
    grid->addWidget(changes_, 2, 0);
    grid->setRowStretch(2, 1);

    notes_ = new QLabel(this);
    notes_->setObjectName(QStringLiteral("NotesText"));
    notes_->setWordWrap(true);
    notes_->setContentsMargins(0, 10, 0, 0);
    dim(notes_);
    grid->addWidget(notes_, 3, 0);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 14, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    apply_ = new QPushButton(this);
    apply_->setObjectName(QStringLiteral("ApplyButton"));
    apply_->setMinimumWidth(90);
    apply_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    // Without autoDefault, Cancel does not become the default button when it gets the focus, so
    // Return stays with Apply.
    cancel_->setAutoDefault(false);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 4, 0);

    // fill creates rows without text and showTexts supplies it, so they run in this order. Both
    // come before the itemChanged connection, so building the list writes nothing back to the
    // model.
    fill();
    showTexts();

    // Qt emits itemChanged for new text as well as for a new tick, and for changes made by code as
    // well as by the user; filling_ tells them apart. A user's tick goes to its item at once, so
    // Cancel takes none of them back.
    connect(changes_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int) {
        if (filling_)
            return;
        if (SyncImportItemViewModel* item = itemOf(row))
            item->setIsChecked(row->checkState(0) == Qt::Checked);
    });
    connect(apply_, &QPushButton::clicked, this, [this] {
        // The flag is set before accept, because accept emits the closing signals and a listener
        // may already ask isAccepted.
        accepted_ = true;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(model_.get(), &SyncImportViewModel::propertyChanged, this, [this] { showTexts(); });
    // The model renews its own texts first; showTexts then reads them.
    LanguageChange::follow(this, [this] {
        model_->retranslate();
        showTexts();
    });
}

// Meant to run once per window: it does not clear the tree, so a second call would append every
// group again and connect each item twice.
void SyncImportWindow::fill() {
    filling_ = true;
    for (SyncImportGroupViewModel* group : model_->groups()) {
        auto* header = new QTreeWidgetItem(changes_);
        header->setFlags(Qt::ItemIsEnabled);
        QFont bold = changes_->font();
        bold.setWeight(QFont::DemiBold);
        header->setFont(0, bold);
        header->setData(0, itemRole, QVariant::fromValue<QObject*>(group));
        for (SyncImportItemViewModel* item : group->items()) {
            auto* row = new QTreeWidgetItem(header);
            // The row can be ticked but not selected or edited. Headings get only the enabled flag
            // and no check state, so they show no box.
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            row->setData(0, itemRole, QVariant::fromValue<QObject*>(item));
            row->setCheckState(0, item->isChecked() ? Qt::Checked : Qt::Unchecked);
            connect(item, &SyncImportItemViewModel::propertyChanged, this,
                    [this, row, item](const QString& name) {
                        // A tick by the user comes back here through the item's propertyChanged,
                        // and setting the row again would raise itemChanged once more; the guard
                        // ends that circle. The former value is restored instead of false, so that
                        // a guard already set by an outer call stays in force.
                        const bool was = filling_;
                        filling_ = true;
                        // Any property other than the tick can affect the caption, so the whole
                        // text is rebuilt.
                        if (name == QLatin1String("IsChecked"))
                            row->setCheckState(0, item->isChecked() ? Qt::Checked : Qt::Unchecked);
                        else
                            row->setText(0, rowText(*item));
                        filling_ = was;
                    });
        }
        connect(group, &SyncImportGroupViewModel::propertyChanged, this,
                [header, group] { header->setText(0, group->title()); });
    }
    changes_->expandAll();
    filling_ = false;
}

// Rewrites every visible text from the model and the catalog, for the first display, for each
// property change of the model and after a language change. Ticks are left alone, and the rows are
// reused, not rebuilt.
void SyncImportWindow::showTexts() {
    setWindowTitle(model_->titleText());
    source_->setText(model_->sourceText());
    prompt_->setText(catalogText("sync.preview.prompt"));
    notes_->setText(model_->notesText());
    notes_->setVisible(model_->hasNotes());
    apply_->setText(catalogText("sync.preview.apply"));
    cancel_->setText(catalogText("common.cancel"));
    const bool was = filling_;
    filling_ = true;
    for (int i = 0; i < changes_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* header = changes_->topLevelItem(i);
        header->setText(
            0, static_cast<SyncImportGroupViewModel*>(header->data(0, itemRole).value<QObject*>())->title());
        for (int j = 0; j < header->childCount(); ++j) {
            QTreeWidgetItem* row = header->child(j);
            row->setText(0, rowText(*itemOf(row)));
        }
    }
    filling_ = was;
}

void SyncImportWindow::showEvent(QShowEvent* event) {
    // The base class handles the event first, then the size is fitted, at every showing and not
    // just the first.
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
}

// The window takes over the pointer passed in, so a caller that wants to read the ticks after a
// true answer keeps a shared pointer of its own.
Task<bool> SyncImportWindow::showAsync(QWidget* owner, std::shared_ptr<SyncImportViewModel> viewModel) {
    QPointer<SyncImportWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    const bool accepted = co_await std::move(showing);
    co_return accepted;
}

} // namespace qb
