/*
 * Passes the user's query, mode and match steps to a search model and shows that model's state.
 * The searched document is either a pane or a plain text target, never both: attaching one clears
 * the other. A target's whole text is sent to the model on each change, while a pane is handed
 * over itself and only reports that its content changed. Matches come back through
 * selectionRequested and are selected in whichever is attached. Model and document may be set in
 * either order.
 */
#include "app/views/documents/TextSearchBar.h"

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextEditor.h"
#include "core/Exception.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace qb {

namespace {

QIcon closeIcon(const QColor& colour) {
    QPixmap pixmap(20, 20);
    // Twenty pixels at ratio 2 make a 10 by 10 drawing area, the icon size set on the button. The
    // ratio has to be set before the painter opens, as the coordinates below rely on it.
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined content, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.4));
    painter.drawLine(QPointF(1, 1), QPointF(9, 9));
    painter.drawLine(QPointF(9, 1), QPointF(1, 9));
    return QIcon(pixmap);
}

} // namespace

TextEditorSearchTarget::TextEditorSearchTarget(TextEditor* editor, QObject* parent)
    : ISearchTarget(parent), editor_(editor) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    connect(editor, &TextEditor::textChanged, this, &ISearchTarget::textChanged);
}

QString TextEditorSearchTarget::text() const {
    const QString text = editor_ && editor_->document() ? editor_->text() : QString();
    // An empty document gives a null text, which the search model refuses.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void TextEditorSearchTarget::select(qint64 start, qint64 length) {
    // The text may have changed since the match was found, so a range that no longer fits is
    // ignored. In a text of 10 characters, start 8 with length 2 is selected and with length 3 is
    // not.
    if (!editor_ || start < 0 || start + length > text().size())
        return;
    editor_->textArea()->select(start, length);
    editor_->textArea()->scrollToCaret();
}

TextSearchBar::TextSearchBar(QWidget* parent) : QWidget(parent) {
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("SearchLabel"));
    label_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    modeBox_ = new QComboBox(this);
    modeBox_->setObjectName(QStringLiteral("ModeBox"));
    searchBox_ = new QLineEdit(this);
    searchBox_->setObjectName(QStringLiteral("SearchBox"));
    // Lets eventFilter take Enter before the line edit sees it.
    searchBox_->installEventFilter(this);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("CountLabel"));
    countLabel_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    countLabel_->setMinimumWidth(48);
    previousButton_ = new QPushButton(this);
    previousButton_->setObjectName(QStringLiteral("PreviousButton"));
    previousButton_->setMinimumWidth(90);
    nextButton_ = new QPushButton(this);
    nextButton_->setObjectName(QStringLiteral("NextButton"));
    nextButton_->setMinimumWidth(90);
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("CloseButton"));
    // Clicking the cross leaves the keyboard focus where it was.
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setIcon(closeIcon(palette().color(QPalette::ButtonText)));
    closeButton_->setIconSize(QSize(10, 10));
    closeButton_->setStyleSheet(QStringLiteral("QToolButton { padding: 6px; }"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    const QList<QWidget*> columns{label_,          modeBox_,    searchBox_,  countLabel_,
                                  previousButton_, nextButton_, closeButton_};
    for (int column = 0; column < columns.size(); ++column)
        grid->addWidget(columns[column], 0, column);
    // Column 2 is the search box in the list above, which takes the spare width; reordering the
    // list means changing this index too.
    grid->setColumnStretch(2, 1);

    // textEdited is sent for the user's edits only, so the setText in refresh does not come back
    // as a new query.
    connect(searchBox_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_)
            model_->setQuery(text);
    });
    connect(modeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // currentIndexChanged also fires when the code fills or sets the box, and with -1 when it
        // is cleared; neither may reach the model.
        if (model_ && !refreshing_ && index >= 0)
            model_->setModeIndex(index);
    });
    connect(previousButton_, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->selectMatch(-1);
    });
    connect(nextButton_, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->selectMatch(+1);
    });
    connect(closeButton_, &QToolButton::clicked, this, &TextSearchBar::closeRequested);
    refreshTexts();
    refresh();
}

TextSearchBar::~TextSearchBar() {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
}

TextSearchViewModel* TextSearchBar::viewModel() const {
    return model_;
}

void TextSearchBar::setViewModel(TextSearchViewModel* model) {
    // Without this the old model would go on driving the bar, and setting the same model twice
    // would connect everything twice.
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        connect(model_, &TextSearchViewModel::selectionRequested, this, &TextSearchBar::onSelectionRequested);
        for (const auto signal :
             {&TextSearchViewModel::queryChanged, &TextSearchViewModel::countTextChanged,
              &TextSearchViewModel::hasMatchesChanged, &TextSearchViewModel::isByteModeAvailableChanged,
              &TextSearchViewModel::modeIndexChanged})
            connect(model_, signal, this, &TextSearchBar::refresh);
        connect(model_, &TextSearchViewModel::textsChanged, this, &TextSearchBar::refreshTexts);
        // A document attached before the model is handed over now, after the connections, so that
        // signals sent meanwhile reach the bar.
        if (pane_)
            model_->attachDocument(pane_);
        else if (target_)
            model_->setDocumentText(target_->text());
    }
    // Called for a null model as well, which brings back the default texts and disables the
    // buttons.
    refreshTexts();
    refresh();
}

void TextSearchBar::attach(ISearchTarget* target) {
    if (!target)
        throw ArgumentNullException(QStringLiteral("target"));
    // The same target again changes nothing; going on would send its whole text once more.
    if (target == target_ && !pane_)
        return;
    pane_ = nullptr;
    if (target_)
        disconnect(target_, nullptr, this, nullptr);
    target_ = target;
    connect(target, &ISearchTarget::textChanged, this, [this] {
        if (model_ && target_ && !pane_)
            model_->setDocumentText(target_->text());
    });
    if (model_)
        model_->setDocumentText(target->text());
}

void TextSearchBar::attachDocument(DocumentPaneViewModel* pane) {
    if (!pane)
        throw ArgumentNullException(QStringLiteral("document"));
    if (target_)
        disconnect(target_, nullptr, this, nullptr);
    target_ = nullptr;
    // Attaching the same pane again keeps the one connection, but still hands the pane to the
    // model below.
    if (pane != pane_) {
        if (pane_)
            disconnect(pane_, nullptr, this, nullptr);
        pane_ = pane;
        connect(pane, &DocumentPaneViewModel::contentChanged, this, [this] {
            if (model_)
                model_->documentContentChanged();
        });
    }
    if (model_)
        model_->attachDocument(pane);
}

void TextSearchBar::detachDocument() {
    // Only the bar lets go of the pane here; the model is not called.
    if (pane_)
        disconnect(pane_, nullptr, this, nullptr);
    pane_ = nullptr;
}

void TextSearchBar::focusSearchInput() {
    searchBox_->setFocus(Qt::OtherFocusReason);
    searchBox_->selectAll();
    // Once more after the bar has been laid out, when it became visible in this turn.
    QTimer::singleShot(0, searchBox_, [box = searchBox_] {
        // The box is also the timer's context object, so Qt drops this call if the box is
        // destroyed first.
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
    });
}

bool TextSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchBox_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (model_)
                model_->selectMatch(+1);
            // Enter is consumed even without a model, so it goes no further than the bar.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TextSearchBar::onSelectionRequested(qint64 offset, qint64 length) {
    if (pane_) {
        // The selection runs on its own; its result is not awaited.
        auto selecting = pane_->selectMatchAsync(offset, length);
        (void)selecting;
    } else if (target_) {
        target_->select(offset, length);
    }
}

void TextSearchBar::refreshTexts() {
    // A default model supplies the texts while none is set, so the labels are never blank for want
    // of a model.
    const TextSearchViewModel fallback;
    const TextSearchViewModel& source = model_ ? *model_ : fallback;
    label_->setText(source.label());
    searchBox_->setPlaceholderText(source.placeholder());
    previousButton_->setText(source.previousText());
    previousButton_->setToolTip(source.previousText());
    nextButton_->setText(source.nextText());
    nextButton_->setToolTip(source.nextText());
    closeButton_->setToolTip(source.closeText());
    // Drawn as a cross alone: named for a screen reader by what it does.
    closeButton_->setAccessibleName(source.closeText());
    // Refilling the box changes its index several times. Unguarded, a model at mode 1 would be set
    // to 0 as soon as the items were added, and the choice would be lost.
    refreshing_ = true;
    const int index = modeBox_->currentIndex();
    modeBox_->clear();
    modeBox_->addItems(source.modes());
    // The model's index wins; without one the previous choice is restored. On the first call the
    // box is empty and its index is -1, raised to 0.
    modeBox_->setCurrentIndex(std::max(0, model_ ? model_->modeIndex() : index));
    refreshing_ = false;
}

void TextSearchBar::refresh() {
    refreshing_ = true;
    if (model_) {
        // Compared first because setText moves the cursor to the end, which would disturb typing
        // in the middle of a query when queryChanged comes back.
        if (searchBox_->text() != model_->query())
            searchBox_->setText(model_->query());
        countLabel_->setText(model_->countText());
        modeBox_->setCurrentIndex(model_->modeIndex());
        modeBox_->setVisible(model_->isByteModeAvailable());
        previousButton_->setEnabled(model_->hasMatches());
        nextButton_->setEnabled(model_->hasMatches());
    } else {
        modeBox_->setVisible(false);
        previousButton_->setEnabled(false);
        nextButton_->setEnabled(false);
    }
    refreshing_ = false;
}

} // namespace qb
