/*
 * Builds the file search form, ties it both ways to a SearchViewModel and draws the results with
 * their header. An edit goes from a control's signal to a setter of the model; the model reports
 * changes through propertyChanged, and showProperty writes the value back with the input's signals
 * blocked, so the write does not return as an edit. Header and rows both take their column
 * positions from spansFor, which keeps titles over their cells. create() runs build() before
 * bind(), because bind() connects the controls that build() makes and needs the list to have its
 * model.
 */
#include "app/views/SearchWindow.h"

#include "app/viewmodels/SearchViewModel.h"
#include "app/views/LanguageChange.h"
#include "app/views/OptionalInputBoxes.h"
#include "app/views/RowAt.h"
#include "core/Exception.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace qb {

namespace {

QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// The x ranges of the five columns inside a row of the given width.
struct ColumnSpans {
    QRect name, path, type, size, modified;
};

// Lays the columns side by side from the left padding on; the path gets what the fixed widths
// leave. For example, with 900 pixels between the paddings and 600 for the other columns, the path
// is 300 wide; with 500 it is held at 0 instead of -100, and the last columns run 100 pixels past
// the right padding.
ColumnSpans spansFor(const QRect& row) {
    const int left = row.left() + SearchWindow::cellPadding;
    const int right = row.right() - SearchWindow::cellPadding;
    const int fixedRight = SearchWindow::typeWidth + SearchWindow::sizeWidth + SearchWindow::modifiedWidth;
    const int pathWidth = std::max(0, right - left - SearchWindow::nameWidth - fixedRight);
    ColumnSpans spans;
    int x = left;
    // Each call moves x on by the width it hands out, so the calls below must stay in the visual
    // order of the columns.
    const auto take = [&](int width) {
        QRect span(x, row.top(), width, row.height());
        x += width;
        return span;
    };
    spans.name = take(SearchWindow::nameWidth);
    spans.path = take(pathWidth);
    spans.type = take(SearchWindow::typeWidth);
    spans.size = take(SearchWindow::sizeWidth);
    spans.modified = take(SearchWindow::modifiedWidth);
    return spans;
}

// Cuts the text with an ellipsis to what the margins leave and centres it vertically. A span 100
// wide with margins of 8 and 4 leaves 88 pixels; a span with nothing left, such as a path column
// of width 0, draws nothing.
void drawCell(QPainter& painter, const QFontMetrics& metrics, QRect span, const QString& text, int leftMargin,
              Qt::Alignment alignment, int rightMargin = 4) {
    span.adjust(leftMargin, 0, -rightMargin, 0);
    if (span.width() <= 0)
        return;
    painter.drawText(span, int(alignment | Qt::AlignVCenter),
                     metrics.elidedText(text, Qt::ElideRight, span.width()));
}

// Paints one result row in the five fixed columns; only visible rows are painted.
class ResultRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The style paints the background and the selection from a copy whose text is cleared;
        // otherwise the item's own text could lie under the columns.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        // The cast is unchecked and holds because build() sets model_->rows() directly on the
        // list; a proxy model in between would break it.
        const auto* model = static_cast<const SearchResultListModel*>(index.model());
        if (index.row() >= model->count())
            return;
        const SearchResultRowViewModel& row = model->at(index.row());
        painter->save();
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        const QFontMetrics metrics(option.font);
        const ColumnSpans spans = spansFor(option.rect);
        // A name may hold a line break or another control character: the row shows the
        // stand-ins the panels show, so it stays one line that says what the name holds.
        drawCell(*painter, metrics, spans.name, DisplayName::of(row.name()), 0, Qt::AlignLeft);
        drawCell(*painter, metrics, spans.path, DisplayName::of(row.relativePath()), 0, Qt::AlignLeft);
        drawCell(*painter, metrics, spans.type, row.typeText, 8, Qt::AlignLeft);
        drawCell(*painter, metrics, spans.size, row.sizeText(), 0, Qt::AlignRight);
        drawCell(*painter, metrics, spans.modified, row.modifiedText(), 8, Qt::AlignLeft);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The height depends on the font alone, so rows of one list are equally high, as its
        // uniform item sizes require: a font height of 16 gives 22. The width is nominal, since
        // paint() lays the columns out in option.rect.
        return QSize(100, QFontMetrics(option.font).height() + 6);
    }
};

// The fixed header over the result list, lined up with the list's viewport. A click on a
// title sorts by that column (ascending, descending, then the order found); the sorted
// column shows a triangle at its right end, pointing up or down.
class ResultHeader final : public QWidget {
public:
    // The header keeps plain pointers to the list and the columns, so both must still exist
    // whenever it paints or takes a click. A new sort order repaints it, which moves the triangle.
    ResultHeader(QListView* list, TableColumnsViewModel* columns, QWidget* parent)
        : QWidget(parent), list_(list), columns_(columns) {
        setObjectName(QStringLiteral("ResultsHeader"));
        connect(columns_, &TableColumnsViewModel::sortChanged, this, qOverload<>(&QWidget::update));
    }

    // The column under x in header coordinates, or -1.
    int columnAt(int x) const {
        const ColumnSpans spans = spansFor(rowRect());
        // The order here gives the column numbers that columns_ is asked with. The paddings belong
        // to no column, and a path span of width 0 has its right edge left of its left edge, so no
        // x can hit it.
        const QRect all[] = {spans.name, spans.path, spans.type, spans.size, spans.modified};
        for (int i = 0; i < 5; ++i)
            if (x >= all[i].left() && x <= all[i].right())
                return i;
        return -1;
    }

    QSize sizeHint() const override {
        QFont bold = font();
        bold.setBold(true);
        // One pixel of this height is the line under the titles, which rowRect() leaves out: a
        // font height of 16 gives 25, with 24 for the titles.
        return QSize(200, QFontMetrics(bold).height() + 9);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        const QFontMetrics metrics(bold);
        const ColumnSpans spans = spansFor(rowRect());
        const QColor text = palette().color(QPalette::WindowText);
        painter.setPen(text);
        const QRect all[] = {spans.name, spans.path, spans.type, spans.size, spans.modified};
        // The same left margins as in the row delegate, so a left-aligned title starts where the
        // text of its cells starts.
        const int leftMargins[] = {0, 0, 8, 0, 8};
        for (int i = 0; i < 5; ++i) {
            const TableColumnViewModel* column = columns_->column(i);
            const bool sorted = column && column->isSorted();
            // A sorted title ends 18 pixels before the column's edge to stay clear of the
            // triangle, which lies about 4 to 12 pixels from that edge. The size title is right
            // aligned like its cells.
            drawCell(painter, metrics, all[i], column ? column->title() : QString(), leftMargins[i],
                     i == 3 ? Qt::AlignRight : Qt::AlignLeft, sorted ? 18 : 4);
            if (!sorted)
                continue;
            const QPointF centre(all[i].right() - 8, all[i].center().y() + 0.5);
            // dy puts the base on one side of the centre and the tip on the other, with y growing
            // downwards. Descending gives -2, so the base is 2 above and the tip 2 below, and the
            // triangle points down; ascending turns it round.
            const qreal dy = column->descending() ? -2 : 2;
            const QPointF corners[] = {centre + QPointF(-4, dy), centre + QPointF(4, dy),
                                       centre + QPointF(0, -dy)};
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(text);
            painter.drawPolygon(corners, 3);
            painter.restore();
        }
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.25);
        painter.setPen(line);
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        // The column is looked up by the x of the release; over the paddings columnAt() gives -1
        // and the order stays as it is.
        if (const int column = columnAt(event->position().toPoint().x()); column >= 0)
            columns_->sortByHeader(column);
        event->accept();
    }

private:
    // The frame width shifts the row from the list's outer edge to its viewport, and the
    // viewport's width already leaves out a scroll bar that takes up room, so titles stay above
    // their cells. It is worked out anew at each use, since both sizes can change.
    QRect rowRect() const { return QRect(list_->frameWidth(), 0, list_->viewport()->width(), height() - 1); }

    QListView* list_;
    TableColumnsViewModel* columns_;
};

// Refills the box only when its entries differ, since clear() also drops the current entry. An
// index outside the list shows no entry: with 3 items, both 3 and -1 end as -1. Signals stay
// blocked throughout, so the index changes on the way do not reach the model.
void setItems(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker blocker(box);
    bool same = box->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = box->itemText(i) == items.at(i);
    if (!same) {
        box->clear();
        box->addItems(items);
    }
    box->setCurrentIndex(index >= 0 && index < items.size() ? index : -1);
}

// Writes only a text that differs: QLineEdit::setText moves the cursor to the end, so echoing what
// the user has just typed would throw the cursor out of the middle of a pattern.
void setText(QLineEdit* box, const QString& text) {
    if (box->text() != text) {
        const QSignalBlocker blocker(box);
        box->setText(text);
    }
}

// Blocked, as toggled would otherwise call the model's setter with the model's own value.
void setChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

// Moves controls made as children of the window into a row widget of their own and appends that to
// the stack. stretchIndex names the control that takes the spare width; with -1 an empty stretch
// at the end takes it and the controls stay at the left.
QWidget* criteriaRow(QWidget* parent, QVBoxLayout* stack, const QList<QWidget*>& controls, int stretchIndex) {
    auto* row = new QWidget(parent);
    row->setProperty("class", QStringLiteral("row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (int i = 0; i < controls.size(); ++i) {
        QWidget* control = controls.at(i);
        control->setParent(row);
        // The same minimum for the first control of each row lines up the second ones, as long as
        // no label needs more than 180.
        if (i == 0)
            control->setMinimumWidth(180);
        if (qobject_cast<QComboBox*>(control))
            control->setMinimumWidth(std::max(control->minimumWidth(), 150));
        layout->addWidget(control, i == stretchIndex ? 1 : 0, Qt::AlignVCenter);
    }
    if (stretchIndex < 0)
        layout->addStretch(1);
    stack->addWidget(row);
    return row;
}

} // namespace

// Only stores the model. No control exists until build() has run, so a usable window comes from
// create().
SearchWindow::SearchWindow(QWidget* owner, SearchViewModel* viewModel)
    : SearchResultsWindow(owner), model_(viewModel) {}

SearchViewModel* SearchWindow::viewModel() const {
    return model_;
}

SearchWindow* SearchWindow::create(QWidget* owner, SearchViewModel* viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SearchWindow(owner, viewModel);
    // A Qt window does not take over its parent widget's font and palette by default, so they are
    // copied here. This comes before build(), which derives the bold font of the criteria label
    // from the font in force then.
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void SearchWindow::build() {
    setObjectName(QStringLiteral("SearchWindow"));
    resize(960, 700);
    setMinimumSize(720, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    auto* criteria = new QFrame(this);
    criteria->setObjectName(QStringLiteral("CriteriaBox"));
    criteria->setFrameShape(QFrame::StyledPanel);
    auto* stack = new QVBoxLayout(criteria);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(4);
    criteriaLabel_ = new QLabel(criteria);
    criteriaLabel_->setObjectName(QStringLiteral("CriteriaLabel"));
    QFont bold = criteriaLabel_->font();
    bold.setBold(true);
    criteriaLabel_->setFont(bold);
    criteriaLabel_->setContentsMargins(0, 0, 0, 2);
    stack->addWidget(criteriaLabel_);

    const auto named = [this](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    nameCheck_ = named(new QCheckBox(this), "NameCheck");
    nameModeBox_ = named(new QComboBox(this), "NameModeBox");
    nameBox_ = named(new QLineEdit(this), "NameBox");
    criteriaRow(criteria, stack, {nameCheck_, nameModeBox_, nameBox_}, 2);
    extensionCheck_ = named(new QCheckBox(this), "ExtensionCheck");
    extensionModeBox_ = named(new QComboBox(this), "ExtensionModeBox");
    extensionBox_ = named(new QLineEdit(this), "ExtensionBox");
    criteriaRow(criteria, stack, {extensionCheck_, extensionModeBox_, extensionBox_}, 2);
    typeLabel_ = named(new QLabel(this), "TypeLabel");
    typeBox_ = named(new QComboBox(this), "TypeBox");
    hiddenLabel_ = named(new QLabel(this), "HiddenLabel");
    hiddenBox_ = named(new QComboBox(this), "HiddenBox");
    criteriaRow(criteria, stack, {typeLabel_, typeBox_, hiddenLabel_, hiddenBox_}, -1);
    sizeCheck_ = named(new QCheckBox(this), "SizeCheck");
    sizeOperatorBox_ = named(new QComboBox(this), "SizeOperatorBox");
    // The upper limit is the largest signed 32-bit int; the unit is chosen separately in the list
    // box beside it.
    sizeBox_ = named(new OptionalNumberBox(0, 2147483647, this), "SizeBox");
    sizeBox_->setFixedWidth(170);
    sizeUnitBox_ = named(new QComboBox(this), "SizeUnitBox");
    criteriaRow(criteria, stack, {sizeCheck_, sizeOperatorBox_, sizeBox_, sizeUnitBox_}, -1);
    // This has to follow criteriaRow(), which has just raised the box's minimum to 150; set
    // earlier, the 90 would be lost.
    sizeUnitBox_->setMinimumWidth(90);
    modifiedCheck_ = named(new QCheckBox(this), "ModifiedCheck");
    modifiedOperatorBox_ = named(new QComboBox(this), "ModifiedOperatorBox");
    modifiedDateBox_ = named(new OptionalDateBox(this), "ModifiedDateBox");
    modifiedDateBox_->setFixedWidth(170);
    modifiedTimeBox_ = named(new QLineEdit(this), "ModifiedTimeBox");
    modifiedTimeBox_->setFixedWidth(100);
    // The format is only a hint: the box sets no validator or mask, and its text goes to the model
    // as typed.
    modifiedTimeBox_->setPlaceholderText(QStringLiteral("HH:mm:ss"));
    criteriaRow(criteria, stack, {modifiedCheck_, modifiedOperatorBox_, modifiedDateBox_, modifiedTimeBox_},
                -1);
    ownerCheck_ = named(new QCheckBox(this), "OwnerCheck");
    ownerBox_ = named(new QLineEdit(this), "OwnerBox");
    groupCheck_ = named(new QCheckBox(this), "GroupCheck");
    groupBox_ = named(new QLineEdit(this), "GroupBox");
    criteriaRow(criteria, stack, {ownerCheck_, ownerBox_, groupCheck_, groupBox_}, 1);
    permissionsCheck_ = named(new QCheckBox(this), "PermissionsCheck");
    permissionsBox_ = named(new QLineEdit(this), "PermissionsBox");
    criteriaRow(criteria, stack, {permissionsCheck_, permissionsBox_}, 1);
    contentCheck_ = named(new QCheckBox(this), "ContentCheck");
    contentModeBox_ = named(new QComboBox(this), "ContentModeBox");
    contentBox_ = named(new QLineEdit(this), "ContentBox");
    criteriaRow(criteria, stack, {contentCheck_, contentModeBox_, contentBox_}, 2);

    auto* switches = new QWidget(criteria);
    switches->setProperty("class", QStringLiteral("switches"));
    auto* switchLayout = new QHBoxLayout(switches);
    switchLayout->setContentsMargins(0, 0, 0, 4);
    switchLayout->setSpacing(20);
    caseSensitiveCheck_ = named(new QCheckBox(switches), "CaseSensitiveCheck");
    recursiveCheck_ = named(new QCheckBox(switches), "RecursiveCheck");
    qbignoreCheck_ = named(new QCheckBox(switches), "QbignoreCheck");
    switchLayout->addWidget(caseSensitiveCheck_);
    switchLayout->addWidget(recursiveCheck_);
    switchLayout->addWidget(qbignoreCheck_);
    switchLayout->addStretch(1);
    stack->addWidget(switches);
    layout->addWidget(criteria);

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 8, 0, 0);
    actions->setSpacing(8);
    statusLabel_ = named(new QLabel(this), "StatusLabel");
    // A label asks for the width of its text as its minimum; this lets a long status shrink
    // instead of widening the window.
    statusLabel_->setMinimumWidth(1);
    actions->addWidget(statusLabel_, 1);
    searchButton_ = named(new QPushButton(this), "SearchButton");
    removeButton_ = named(new QPushButton(this), "RemoveButton");
    closeButton_ = named(new QPushButton(this), "CloseButton");
    for (QPushButton* button : {searchButton_, removeButton_, closeButton_}) {
        button->setMinimumWidth(90);
        // In a QDialog, Enter also presses a default button. The text boxes already start a search
        // on Enter, and a second searchOrCancel() from the same key press could cancel it again.
        button->setAutoDefault(false);
        button->setDefault(false);
        actions->addWidget(button);
    }
    layout->addLayout(actions);

    results_ = createResultsList();
    results_->setItemDelegate(new ResultRowDelegate(results_));
    results_->setModel(model_->rows());
    header_ = new ResultHeader(results_, model_->columns(), this);
    layout->addSpacing(8);
    layout->addWidget(header_);
    layout->addWidget(results_, 1);

    // Used twice: as the first part of the tab order below and as the set that showProperty()
    // locks or frees with FiltersEnabled. A new criterion belongs in here, at its place in the
    // form.
    filterControls_ = {nameCheck_,        nameModeBox_,
                       nameBox_,          extensionCheck_,
                       extensionModeBox_, extensionBox_,
                       typeBox_,          hiddenBox_,
                       sizeCheck_,        sizeOperatorBox_,
                       sizeBox_,          sizeUnitBox_,
                       modifiedCheck_,    modifiedOperatorBox_,
                       modifiedDateBox_,  modifiedTimeBox_,
                       ownerCheck_,       ownerBox_,
                       groupCheck_,       groupBox_,
                       permissionsCheck_, permissionsBox_,
                       contentCheck_,     contentModeBox_,
                       contentBox_,       caseSensitiveCheck_,
                       recursiveCheck_,   qbignoreCheck_};
    // Keys move through the form in reading order, then the buttons and the list.
    QList<QWidget*> chain = filterControls_;
    chain << searchButton_ << removeButton_ << closeButton_ << results_;
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void SearchWindow::bind() {
    SearchViewModel* model = model_;
    connect(nameCheck_, &QCheckBox::toggled, model, &SearchViewModel::setNameEnabled);
    connect(nameModeBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setNameModeIndex);
    connect(nameBox_, &QLineEdit::textChanged, model, &SearchViewModel::setNamePattern);
    connect(extensionCheck_, &QCheckBox::toggled, model, &SearchViewModel::setExtensionEnabled);
    connect(extensionModeBox_, &QComboBox::currentIndexChanged, model,
            &SearchViewModel::setExtensionModeIndex);
    connect(extensionBox_, &QLineEdit::textChanged, model, &SearchViewModel::setExtensionPattern);
    connect(typeBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setTypeIndex);
    connect(hiddenBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setHiddenIndex);
    connect(sizeCheck_, &QCheckBox::toggled, model, &SearchViewModel::setSizeEnabled);
    connect(sizeOperatorBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setSizeOperatorIndex);
    // The model is the context of this lambda and of the one for the date, so Qt drops both
    // connections when the model is destroyed and they never run without it.
    connect(sizeBox_, &OptionalNumberBox::optionalValueChanged, model,
            [this] { model_->setSizeValue(sizeBox_->optionalValue()); });
    connect(sizeUnitBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setSizeUnitIndex);
    connect(modifiedCheck_, &QCheckBox::toggled, model, &SearchViewModel::setModifiedEnabled);
    connect(modifiedOperatorBox_, &QComboBox::currentIndexChanged, model,
            &SearchViewModel::setModifiedOperatorIndex);
    connect(modifiedDateBox_, &OptionalDateBox::optionalDateChanged, model,
            [this] { model_->setModifiedDate(modifiedDateBox_->optionalDate()); });
    connect(modifiedTimeBox_, &QLineEdit::textChanged, model, &SearchViewModel::setModifiedTimeText);
    connect(ownerCheck_, &QCheckBox::toggled, model, &SearchViewModel::setOwnerEnabled);
    connect(ownerBox_, &QLineEdit::textChanged, model, &SearchViewModel::setOwnerPattern);
    connect(groupCheck_, &QCheckBox::toggled, model, &SearchViewModel::setGroupEnabled);
    connect(groupBox_, &QLineEdit::textChanged, model, &SearchViewModel::setGroupPattern);
    connect(permissionsCheck_, &QCheckBox::toggled, model, &SearchViewModel::setPermissionsEnabled);
    connect(permissionsBox_, &QLineEdit::textChanged, model, &SearchViewModel::setPermissionsPattern);
    connect(contentCheck_, &QCheckBox::toggled, model, &SearchViewModel::setContentEnabled);
    connect(contentModeBox_, &QComboBox::currentIndexChanged, model, &SearchViewModel::setContentModeIndex);
    connect(contentBox_, &QLineEdit::textChanged, model, &SearchViewModel::setContentPattern);
    connect(caseSensitiveCheck_, &QCheckBox::toggled, model, &SearchViewModel::setCaseSensitive);
    connect(recursiveCheck_, &QCheckBox::toggled, model, &SearchViewModel::setRecursive);
    connect(qbignoreCheck_, &QCheckBox::toggled, model, &SearchViewModel::setUseQbignore);

    // Enter in a criterion's text starts the search, as the Search button does (the
    // form is locked while one runs, so Enter never cancels).
    for (QLineEdit* box :
         {nameBox_, extensionBox_, modifiedTimeBox_, ownerBox_, groupBox_, permissionsBox_, contentBox_})
        connect(box, &QLineEdit::returnPressed, this, &SearchWindow::startFromEnter);
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{sizeBox_, modifiedDateBox_})
        connect(box, &QAbstractSpinBox::editingFinished, this, [this, box] {
            // editingFinished also comes when the box loses the focus; only Enter counts.
            if (box->hasFocus())
                startFromEnter();
        });
    connect(searchButton_, &QPushButton::clicked, model, &SearchViewModel::searchOrCancel);
    connect(removeButton_, &QPushButton::clicked, model, &SearchViewModel::removeSelectedRows);
    connect(closeButton_, &QPushButton::clicked, model, &SearchViewModel::requestClose);
    connect(model, &SearchViewModel::propertyChanged, this, &SearchWindow::showProperty);
    // Hiding keeps the form and its rows for the next showing; the window is not closed by this.
    connect(model, &SearchViewModel::closeRequested, this, &QWidget::hide);
    // The model renews its texts first, because retranslate() ends by copying the model's labels
    // into the list boxes. The test covers a model that has gone in the meantime.
    LanguageChange::follow(this, [this] {
        if (!model_)
            return;
        model_->retranslate();
        retranslate();
    });
    watchResults();
    retranslate();
    showAll();
}

// Fetches the window's own texts again and then lets showAll() refill what the model supplies,
// such as the entries of the list boxes. It uses model_ without a test, so a caller has to make
// sure the model exists, as the language handler in bind() does.
void SearchWindow::retranslate() {
    setWindowTitle(loc("dialog.search.title"));
    criteriaLabel_->setText(loc("dialog.search.criteria"));
    nameCheck_->setText(loc("dialog.search.name"));
    extensionCheck_->setText(loc("dialog.search.extension"));
    typeLabel_->setText(loc("dialog.search.type"));
    hiddenLabel_->setText(loc("dialog.search.hidden"));
    sizeCheck_->setText(loc("dialog.search.size"));
    modifiedCheck_->setText(loc("dialog.search.modified"));
    ownerCheck_->setText(loc("dialog.search.owner"));
    groupCheck_->setText(loc("dialog.search.group"));
    permissionsCheck_->setText(loc("dialog.search.permissions"));
    contentCheck_->setText(loc("dialog.search.content"));
    caseSensitiveCheck_->setText(loc("dialog.search.case_sensitive"));
    recursiveCheck_->setText(loc("dialog.search.recursive"));
    qbignoreCheck_->setText(loc("dialog.search.use_qbignore"));
    removeButton_->setText(loc("dialog.search.remove_from_list"));
    closeButton_->setText(loc("common.close"));
    // A screen reader names every field of the form: a text box by its row's label, a
    // list or date by the label and what it chooses. The check boxes name themselves.
    // On Linux Qt names a list box by its current entry and leaves its label to label
    // relations, which a check box cannot give: there the name is its description too.
    const auto part = [](const char* key, const QString& field) {
        return Loc::tr(QString::fromLatin1(key), {{QStringLiteral("field"), field}});
    };
    // The guard runs its lambda when the method is left, after the names below have been set; run
    // at this point, it would copy the names of the former language.
    const auto describeLists = qScopeGuard([this] {
        for (QComboBox* box : {nameModeBox_, extensionModeBox_, typeBox_, hiddenBox_, sizeOperatorBox_,
                               sizeUnitBox_, modifiedOperatorBox_, contentModeBox_})
            box->setAccessibleDescription(box->accessibleName());
    });
    const QString name = loc("dialog.search.name");
    const QString extension = loc("dialog.search.extension");
    const QString size = loc("dialog.search.size");
    const QString modified = loc("dialog.search.modified");
    const QString content = loc("dialog.search.content");
    nameModeBox_->setAccessibleName(part("dialog.search.field_mode", name));
    nameBox_->setAccessibleName(name);
    extensionModeBox_->setAccessibleName(part("dialog.search.field_mode", extension));
    extensionBox_->setAccessibleName(extension);
    typeBox_->setAccessibleName(loc("dialog.search.type"));
    hiddenBox_->setAccessibleName(loc("dialog.search.hidden"));
    sizeOperatorBox_->setAccessibleName(part("dialog.search.field_operator", size));
    sizeBox_->setAccessibleName(size);
    sizeUnitBox_->setAccessibleName(part("dialog.search.field_unit", size));
    modifiedOperatorBox_->setAccessibleName(part("dialog.search.field_operator", modified));
    modifiedDateBox_->setAccessibleName(part("dialog.search.field_date", modified));
    modifiedTimeBox_->setAccessibleName(part("dialog.search.field_time", modified));
    ownerBox_->setAccessibleName(loc("dialog.search.owner"));
    groupBox_->setAccessibleName(loc("dialog.search.group"));
    permissionsBox_->setAccessibleName(loc("dialog.search.permissions"));
    contentModeBox_->setAccessibleName(part("dialog.search.field_mode", content));
    contentBox_->setAccessibleName(content);
    // The header reads its titles from the columns while painting, so they are renewed before the
    // repaint is asked for.
    model_->columns()->retranslate();
    header_->update();
    showAll();
}

void SearchWindow::showAll() {
    showProperty({});
}

// Copies one property of the model into its control, or all of them when the name is empty; a name
// not tested for below changes nothing. One property can feed two boxes: OperatorLabels refills
// both the size and the modified operator.
void SearchWindow::showProperty(const QString& name) {
    SearchViewModel* m = model_;
    if (!m)
        return;
    const bool all = name.isEmpty();
    const auto is = [&](const char* property) { return all || name == QLatin1String(property); };
    if (is("NameEnabled"))
        setChecked(nameCheck_, m->nameEnabled());
    if (is("NameModeIndex") || is("NameModeLabels"))
        setItems(nameModeBox_, m->nameModeLabels(), m->nameModeIndex());
    if (is("NamePattern"))
        setText(nameBox_, m->namePattern());
    if (is("ExtensionEnabled"))
        setChecked(extensionCheck_, m->extensionEnabled());
    if (is("ExtensionModeIndex") || is("ExtensionModeLabels"))
        setItems(extensionModeBox_, m->extensionModeLabels(), m->extensionModeIndex());
    if (is("ExtensionPattern"))
        setText(extensionBox_, m->extensionPattern());
    if (is("TypeIndex") || is("TypeLabels"))
        setItems(typeBox_, m->typeLabels(), m->typeIndex());
    if (is("HiddenIndex") || is("HiddenLabels"))
        setItems(hiddenBox_, m->hiddenLabels(), m->hiddenIndex());
    if (is("SizeEnabled"))
        setChecked(sizeCheck_, m->sizeEnabled());
    if (is("SizeOperatorIndex") || is("OperatorLabels"))
        setItems(sizeOperatorBox_, m->operatorLabels(), m->sizeOperatorIndex());
    // Written only when it differs, so the model's answer to an edit leaves the box as the user
    // has it.
    if (is("SizeValue") && sizeBox_->optionalValue() != m->sizeValue()) {
        const QSignalBlocker blocker(sizeBox_);
        sizeBox_->setOptionalValue(m->sizeValue());
    }
    if (is("SizeUnitIndex") || is("SizeUnitLabels"))
        setItems(sizeUnitBox_, m->sizeUnitLabels(), m->sizeUnitIndex());
    if (is("ModifiedEnabled"))
        setChecked(modifiedCheck_, m->modifiedEnabled());
    if (is("ModifiedOperatorIndex") || is("OperatorLabels"))
        setItems(modifiedOperatorBox_, m->operatorLabels(), m->modifiedOperatorIndex());
    if (is("ModifiedDate") && modifiedDateBox_->optionalDate() != m->modifiedDate()) {
        const QSignalBlocker blocker(modifiedDateBox_);
        modifiedDateBox_->setOptionalDate(m->modifiedDate());
    }
    if (is("ModifiedTimeText"))
        setText(modifiedTimeBox_, m->modifiedTimeText());
    if (is("OwnerEnabled"))
        setChecked(ownerCheck_, m->ownerEnabled());
    if (is("OwnerPattern"))
        setText(ownerBox_, m->ownerPattern());
    if (is("GroupEnabled"))
        setChecked(groupCheck_, m->groupEnabled());
    if (is("GroupPattern"))
        setText(groupBox_, m->groupPattern());
    if (is("PermissionsEnabled"))
        setChecked(permissionsCheck_, m->permissionsEnabled());
    if (is("PermissionsPattern"))
        setText(permissionsBox_, m->permissionsPattern());
    if (is("ContentEnabled"))
        setChecked(contentCheck_, m->contentEnabled());
    if (is("ContentModeIndex") || is("ContentModeLabels"))
        setItems(contentModeBox_, m->contentModeLabels(), m->contentModeIndex());
    if (is("ContentPattern"))
        setText(contentBox_, m->contentPattern());
    if (is("CaseSensitive"))
        setChecked(caseSensitiveCheck_, m->caseSensitive());
    if (is("Recursive"))
        setChecked(recursiveCheck_, m->recursive());
    if (is("UseQbignore"))
        setChecked(qbignoreCheck_, m->useQbignore());
    // The text is cut to the width the label has at this moment, but to no less than 40: a label
    // still 1 pixel wide gets a text cut for 40 pixels.
    if (is("StatusText"))
        statusLabel_->setText(statusLabel_->fontMetrics().elidedText(m->statusText(), Qt::ElideRight,
                                                                     std::max(40, statusLabel_->width())));
    if (is("SearchButtonText"))
        searchButton_->setText(m->searchButtonText());
    if (is("SearchEnabled"))
        searchButton_->setEnabled(m->searchEnabled());
    if (is("RemoveEnabled"))
        removeButton_->setEnabled(m->removeEnabled());
    // Locks or frees the criteria together; the buttons and the result list stay out of it.
    if (is("FiltersEnabled"))
        for (QWidget* control : filterControls_)
            control->setEnabled(m->filtersEnabled());
}

// Writes the status once more, because it may have been cut while the window was hidden and the
// label did not yet have the width its layout gives it.
void SearchWindow::showEvent(QShowEvent* event) {
    SearchResultsWindow::showEvent(event);
    showProperty(QStringLiteral("StatusText"));
}

// searchOrCancel() is one switch for both actions, so the test for a running search keeps Enter
// from cancelling it. searchEnabled() is the same condition that enables the Search button.
void SearchWindow::startFromEnter() {
    if (model_ && !model_->isSearching() && model_->searchEnabled())
        model_->searchOrCancel();
}

// What Escape means is left to the model. The base calls this both from its window shortcut and
// from reject().
void SearchWindow::escapePressed() {
    if (model_)
        model_->escape();
}

// Called by the base when the user closes the window, just before it is hidden.
void SearchWindow::cancelSearch() {
    if (model_)
        model_->cancelSearch();
}

// The model hears of one row at a time: selecting a range of 5 new rows gives 5 calls.
void SearchWindow::setRowSelected(int row, bool selected) {
    if (model_)
        model_->setRowSelected(row, selected);
}

void SearchWindow::activateAt(const QPoint& viewportPosition) {
    if (!model_)
        return;
    // The row is held in a local optional, not as a reference into the list model, while
    // activateRow() runs. When no row is found for the position, nothing happens.
    if (const std::optional<SearchResultRowViewModel> row =
            rowAt<SearchResultRowViewModel>(resultsList(), viewportPosition))
        model_->activateRow(*row);
}

// The base gives this box the focus at each showing, so that typing can go straight into the name
// pattern.
QWidget* SearchWindow::initialFocus() const {
    return nameBox_;
}

// Cuts the model's signals to this window, propertyChanged and closeRequested among them, so that
// a closed window no longer follows a model that lives on.
void SearchWindow::detachModel() {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
}

} // namespace qb
