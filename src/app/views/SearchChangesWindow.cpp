/*
 * Lets the user search for changed files by age and other filters, and lists the results with
 * buttons that act on them. create() runs build() and then bind(), which needs the finished
 * widgets and ends by filling them from the model. User input goes straight to the view model's
 * slots; the answer comes back as a property name that showProperty() turns into widget state. The
 * base class supplies the results list and calls for Escape, selection and activation, which the
 * overrides here pass on to the model. The methods that use the model after setup do nothing when
 * it is null.
 */
#include "app/views/SearchChangesWindow.h"

#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/views/ColumnRowDelegate.h"
#include "app/views/LanguageChange.h"
#include "app/views/OptionalInputBoxes.h"
#include "app/views/RowAt.h"
#include "app/views/TableHeaderControl.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

namespace qb {

namespace {

// Returns the text for the language in force at the time of the call, so retranslate() must run
// again after a change.
QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// The strip under a drawn header: padding and a one-unit line at the bottom.
class HeaderStrip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The line uses the text colour at a quarter of full opacity, so it follows a light or dark
    // palette. It sits on the last pixel row, for example y = 29 in a strip 30 high, inside the
    // layout's bottom margin.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.25);
        painter.setPen(line);
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }
};

} // namespace

// Takes a plain pointer and does not make the window the owner of the model, so the model's
// lifetime is managed elsewhere.
SearchChangesWindow::SearchChangesWindow(QWidget* owner, SearchChangesViewModel* viewModel)
    : SearchResultsWindow(owner), model_(viewModel) {}

SearchChangesViewModel* SearchChangesWindow::viewModel() const {
    return model_;
}

// Both pointers are checked before anything is allocated. The owner's font and palette are copied
// because a top-level window does not inherit them from its parent. The window comes back ready
// but not shown.
SearchChangesWindow* SearchChangesWindow::create(QWidget* owner, SearchChangesViewModel* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SearchChangesWindow(owner, viewModel);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void SearchChangesWindow::build() {
    setObjectName(QStringLiteral("SearchChangesWindow"));
    resize(1000, 460);
    setMinimumSize(640, 320);
    // Returns the widget with its own type, so that a widget can be made, named and stored in one
    // statement.
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    timeLabel_ = named(new QLabel(this), "TimeLabel");
    valueBox_ = named(new OptionalNumberBox(1, 9999, this), "ValueBox");
    valueBox_->setFixedWidth(130);
    unitBox_ = named(new QComboBox(this), "UnitBox");
    unitBox_->setMinimumWidth(120);
    recursiveCheck_ = named(new QCheckBox(this), "RecursiveCheck");
    qbignoreCheck_ = named(new QCheckBox(this), "QbignoreCheck");
    searchButton_ = named(new QPushButton(this), "SearchButton");
    searchButton_->setMinimumWidth(90);
    for (QWidget* widget : QList<QWidget*>{timeLabel_, valueBox_, unitBox_, recursiveCheck_, qbignoreCheck_})
        first->addWidget(widget);
    first->addStretch(1);
    first->addWidget(searchButton_);
    layout->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setContentsMargins(0, 8, 0, 0);
    second->setSpacing(8);
    removeButton_ = named(new QPushButton(this), "RemoveButton");
    addFileButton_ = named(new QPushButton(this), "AddFileButton");
    addDirectoryButton_ = named(new QPushButton(this), "AddDirectoryButton");
    displayChangesCheck_ = named(new QCheckBox(this), "DisplayChangesCheck");
    copyButton_ = named(new QPushButton(this), "CopyButton");
    closeButton_ = named(new QPushButton(this), "CloseButton");
    second->addWidget(removeButton_);
    second->addWidget(addFileButton_);
    second->addWidget(addDirectoryButton_);
    second->addStretch(1);
    second->addWidget(displayChangesCheck_);
    second->addWidget(copyButton_);
    second->addWidget(closeButton_);
    // Push buttons in a dialog volunteer for the Enter key unless told otherwise. With both flags
    // off on all six, Qt does not pick one of them when Enter is pressed in a field.
    for (QPushButton* button :
         {searchButton_, removeButton_, addFileButton_, addDirectoryButton_, copyButton_, closeButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    layout->addLayout(second);
    layout->addSpacing(8);

    auto* strip = new HeaderStrip(this);
    auto* stripLayout = new QHBoxLayout(strip);
    // The side margins match the padding passed to the row delegate, so header and row cells start
    // at the same x. The extra unit at the bottom keeps the header off the line.
    stripLayout->setContentsMargins(cellPadding, 4, cellPadding, 5);
    header_ = named(new TableHeaderControl(strip), "ResultsHeader");
    // The header and the delegate use this same columns object. A width changed there applies to
    // both.
    header_->setColumns(model_->columns());
    stripLayout->addWidget(header_, 1);
    layout->addWidget(strip);

    results_ = createResultsList();
    // The delegate may be asked to paint after the model has been deleted. The guarded copy reads
    // as null then, and the cell stays empty.
    QPointer<SearchChangesViewModel> model = model_;
    results_->setItemDelegate(new ColumnRowDelegate(
        model_->columns(), cellPadding,
        [model](int row, int column) -> ColumnRowDelegate::Cell {
            // A row past the end gives an empty cell, which keeps at() within range if a paint
            // comes for a row that is no longer there.
            if (!model || row >= model->rows()->count())
                return {};
            const SearchChangeRowViewModel& data = model->rows()->at(row);
            switch (column) {
            case 0:
                return {data.name(), std::nullopt};
            case 1:
                return {data.relativePath(), std::nullopt};
            case 2:
                return {data.sizeText(), std::nullopt};
            default:
                return {data.modifiedText(), std::nullopt};
            }
        },
        results_));
    results_->setModel(model_->rows());
    layout->addWidget(results_, 1);

    statusLabel_ = named(new QLabel(this), "StatusLabel");
    statusLabel_->setMinimumHeight(18);
    // A label without word wrap otherwise asks for the full width of its text, and a long status
    // would force the window wider. The value has to be above 0, because Qt treats 0 as not set
    // and goes back to the text width.
    statusLabel_->setMinimumWidth(1);
    layout->addSpacing(8);
    layout->addWidget(statusLabel_);

    const QList<QWidget*> chain{
        valueBox_,     unitBox_,       recursiveCheck_,     qbignoreCheck_,       searchButton_,
        removeButton_, addFileButton_, addDirectoryButton_, displayChangesCheck_, copyButton_,
        closeButton_,  results_};
    // Each call puts the second widget right after the first, so the pairs must run from front to
    // back. The 12 widgets give 11 calls, ending with the step from the close button to the
    // results.
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

// Connections from the widgets use the model as receiver, and those from the model use the window
// or the list's viewport. Qt drops each one when either end is deleted, and detachModel() relies
// on this split.
void SearchChangesWindow::bind() {
    SearchChangesViewModel* model = model_;
    connect(valueBox_, &OptionalNumberBox::optionalValueChanged, model,
            [this] { model_->setValue(valueBox_->optionalValue()); });
    connect(unitBox_, &QComboBox::currentIndexChanged, model, &SearchChangesViewModel::setUnitIndex);
    connect(recursiveCheck_, &QCheckBox::toggled, model, &SearchChangesViewModel::setRecursive);
    connect(qbignoreCheck_, &QCheckBox::toggled, model, &SearchChangesViewModel::setUseQbignore);
    connect(displayChangesCheck_, &QCheckBox::toggled, model, &SearchChangesViewModel::setDisplayChanges);
    connect(searchButton_, &QPushButton::clicked, model, &SearchChangesViewModel::searchOrCancel);
    connect(removeButton_, &QPushButton::clicked, model, &SearchChangesViewModel::removeSelectedRows);
    // The click handler does not wait for the returned task. Q_UNUSED only quiets the warning
    // about the variable.
    connect(addFileButton_, &QPushButton::clicked, model, [model] {
        auto task = model->addFileToQbignoreAsync();
        Q_UNUSED(task);
    });
    connect(addDirectoryButton_, &QPushButton::clicked, model, [model] {
        auto task = model->addDirectoryToQbignoreAsync();
        Q_UNUSED(task);
    });
    connect(copyButton_, &QPushButton::clicked, model, &SearchChangesViewModel::requestCopy);
    connect(closeButton_, &QPushButton::clicked, model, &SearchChangesViewModel::requestClose);
    connect(model, &SearchChangesViewModel::propertyChanged, this, &SearchChangesWindow::showProperty);
    // The close button asks the model, and the window goes when the model emits closeRequested.
    // hide() leaves the window object and its contents alive.
    connect(model, &SearchChangesViewModel::closeRequested, this, &QWidget::hide);
    // The viewport is the receiver here, not the window, so detachModel() has to cut this
    // connection separately.
    connect(model->columns(), &TableColumnsViewModel::widthsChanged, results_->viewport(),
            [this] { results_->viewport()->update(); });
    // The model renews its texts before the window reads them. If the model is gone, the captions
    // stay as they are.
    LanguageChange::follow(this, [this] {
        if (!model_)
            return;
        model_->retranslate();
        retranslate();
    });
    watchResults();
    retranslate();
}

// Sets the captions that depend on the language alone. The search button, unit names and status
// are absent because their texts come from the model, through the full refresh at the end.
void SearchChangesWindow::retranslate() {
    setWindowTitle(loc("dialog.search_changes.title"));
    timeLabel_->setText(loc("dialog.search_changes.time_label"));
    recursiveCheck_->setText(loc("dialog.search_changes.recursive"));
    qbignoreCheck_->setText(loc("dialog.search_changes.use_qbignore"));
    removeButton_->setText(loc("dialog.search_changes.remove_from_list"));
    addFileButton_->setText(loc("dialog.search_changes.add_file_qbignore"));
    addDirectoryButton_->setText(loc("dialog.search_changes.add_dir_qbignore"));
    displayChangesCheck_->setText(loc("dialog.search_changes.display_changes"));
    copyButton_->setText(loc("dialog.search_changes.copy_button"));
    closeButton_->setText(loc("common.close"));
    showProperty({});
}

// Brings the widgets in line with one named model property, or with all of them when the name is
// empty. The widgets that report edits to the model are changed with their signals blocked, or
// each update would be sent back as if the user had made it.
void SearchChangesWindow::showProperty(const QString& name) {
    SearchChangesViewModel* m = model_;
    if (!m)
        return;
    const bool all = name.isEmpty();
    const auto is = [&](const char* property) { return all || name == QLatin1String(property); };
    // An equal value is not written again, so the model's echo of what the user has just typed
    // does not disturb the box.
    if (is("Value") && valueBox_->optionalValue() != m->value()) {
        const QSignalBlocker blocker(valueBox_);
        valueBox_->setOptionalValue(m->value());
    }
    if (is("UnitIndex") || is("UnitLabels")) {
        const QSignalBlocker blocker(unitBox_);
        // The list is rebuilt only if a label differs. The size is compared first, which keeps
        // at(i) in range for the text comparison that follows.
        if (unitBox_->count() != m->unitLabels().size() || [&] {
                for (int i = 0; i < unitBox_->count(); ++i)
                    if (unitBox_->itemText(i) != m->unitLabels().at(i))
                        return true;
                return false;
            }()) {
            // Clearing and refilling moves the current index, to -1 and then to the first item.
            // The index is therefore set again afterwards: with unit 2 chosen, a language change
            // replaces the labels and then returns to 2. The blocker keeps the steps between from
            // reaching setUnitIndex.
            unitBox_->clear();
            unitBox_->addItems(m->unitLabels());
        }
        unitBox_->setCurrentIndex(m->unitIndex());
    }
    if (is("Recursive")) {
        const QSignalBlocker blocker(recursiveCheck_);
        recursiveCheck_->setChecked(m->recursive());
    }
    if (is("UseQbignore")) {
        const QSignalBlocker blocker(qbignoreCheck_);
        qbignoreCheck_->setChecked(m->useQbignore());
    }
    if (is("DisplayChanges")) {
        const QSignalBlocker blocker(displayChangesCheck_);
        displayChangesCheck_->setChecked(m->displayChanges());
    }
    // The four filter inputs are switched together by a single model property.
    if (is("FiltersEnabled"))
        for (QWidget* control : QList<QWidget*>{valueBox_, unitBox_, recursiveCheck_, qbignoreCheck_})
            control->setEnabled(m->filtersEnabled());
    if (is("SearchButtonText"))
        searchButton_->setText(m->searchButtonText());
    if (is("SearchEnabled"))
        searchButton_->setEnabled(m->searchEnabled());
    if (is("RemoveEnabled"))
        removeButton_->setEnabled(m->removeEnabled());
    if (is("AddFileEnabled"))
        addFileButton_->setEnabled(m->addFileEnabled());
    if (is("AddDirectoryEnabled"))
        addDirectoryButton_->setEnabled(m->addDirectoryEnabled());
    if (is("CopyEnabled"))
        copyButton_->setEnabled(m->copyEnabled());
    if (is("DisplayChangesEnabled"))
        displayChangesCheck_->setEnabled(m->displayChangesEnabled());
    if (is("StatusText"))
        statusLabel_->setText(m->statusText());
}

// The status text is read from the model again at each show, after the base class has handled the
// event.
void SearchChangesWindow::showEvent(QShowEvent* event) {
    SearchResultsWindow::showEvent(event);
    showProperty(QStringLiteral("StatusText"));
}

// Whatever Escape should do is left to the model; nothing is closed or cancelled directly here.
void SearchChangesWindow::escapePressed() {
    if (model_)
        model_->escape();
}

void SearchChangesWindow::cancelSearch() {
    if (model_)
        model_->cancelSearch();
}

// The remove button passes no rows to the model, so the selection has to be reported here as it
// changes.
void SearchChangesWindow::setRowSelected(int row, bool selected) {
    if (model_)
        model_->setRowSelected(row, selected);
}

void SearchChangesWindow::activateAt(const QPoint& viewportPosition) {
    if (!model_)
        return;
    // The position is in viewport coordinates. Where there is no row, the result is empty and
    // nothing is activated. The optional holds a copy of the row, which stays valid even if the
    // list changes during the call.
    if (const std::optional<SearchChangeRowViewModel> row =
            rowAt<SearchChangeRowViewModel>(resultsList(), viewportPosition))
        model_->activateRow(*row);
}

QWidget* SearchChangesWindow::initialFocus() const {
    return valueBox_;
}

// Stops the model from updating the window. The connections in the other direction, from the
// widgets to the model, are not touched, and model_ keeps its value.
void SearchChangesWindow::detachModel() {
    if (!model_)
        return;
    disconnect(model_, nullptr, this, nullptr);
    // The column widths signal goes to the viewport, so the call above, which names the window as
    // receiver, does not cover it.
    if (model_->columns())
        disconnect(model_->columns(), nullptr, results_->viewport(), nullptr);
}

} // namespace qb
