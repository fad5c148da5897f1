/*
 * Shows one row model as a framed stack of widgets and keeps the two in step. The constructor
 * builds the widgets, connects the signals, then pushes each bound property once through
 * onPropertyChanged(), the same path later change signals take. User input goes the other way: the
 * switch writes to the model and the buttons execute its commands. Fixed captions come from the
 * text catalog in retranslate(), which runs again when the language changes. The row does not own
 * its model, so the guarded pointer is tested before use.
 */
#include "app/views/settings/LanPeerRowView.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanPeerRowViewModel.h"
#include "app/views/LanguageChange.h"
#include "app/views/settings/FlowLayout.h"
#include "app/views/settings/HintLabel.h"
#include "app/views/settings/WrappingCheckBox.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qb {

namespace {

QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// The name on one line, cut with an ellipsis to the width it gets.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the whole text, since the label itself may hold only a cut version. The tooltip and
    // the accessible name still give it in full.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        setAccessibleName(text);
        updateText();
    }
    // A width of 0 lets the layout make the label narrower than its present text. With QLabel's
    // own hint a long name would hold the row wide and never be cut.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    // Cuts from full_ and not from text(), so a name shortened in a narrow window grows back when
    // the label widens.
    void updateText() {
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
    }
    QString full_;
};

} // namespace

LanPeerRowView::LanPeerRowView(LanPeerRowViewModel* viewModel, QWidget* parent)
    : QFrame(parent), model_(viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setObjectName(QStringLiteral("LanPeerRow"));
    setFrameShape(QFrame::NoFrame);
    // A thin frame in the theme's low-contrast colour, so it follows light and dark.
    setStyleSheet(
        QStringLiteral("QFrame#LanPeerRow { border: 1px solid palette(mid); border-radius: 4px; }"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 8, 12, 8);
    stack->setSpacing(4);

    auto* name = new ElidedLabel(this);
    name->setObjectName(QStringLiteral("LanPeerName"));
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    // The member is a plain QLabel pointer, and onPropertyChanged() casts it back to ElidedLabel
    // without a check, so it must point to that type.
    name_ = name;
    stack->addWidget(name_);
    system_ = createHintLabel(this, "LanPeerSystem");
    lastSync_ = createHintLabel(this, "LanPeerLastSync");
    lastServed_ = createHintLabel(this, "LanPeerLastServed");
    stack->addWidget(system_);
    stack->addWidget(lastSync_);
    stack->addWidget(lastServed_);

    share_ = new WrappingCheckBox(this);
    share_->setObjectName(QStringLiteral("LanSharePasswordsCheck"));
    stack->addWidget(share_);
    shareHint_ = createHintLabel(this, "LanSharePasswordsHint");
    shareHint_->setContentsMargins(28, 0, 0, 0);
    stack->addWidget(shareHint_);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("LanPeerButtons"));
    buttons->setContentsMargins(0, 4, 0, 0);
    // Spacing is 0 because each button's holder brings its own gap: 8 to the right and 4 below.
    auto* flow = new FlowLayout(buttons, 0, 0);
    const auto addButton = [buttons, flow](const char* name, Command* command) {
        auto* holder = new QWidget(buttons);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 8, 4);
        auto* button = new QPushButton(holder);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        button->setMinimumWidth(88);
        holderLayout->addWidget(button);
        flow->addWidget(holder);
        button->setEnabled(command->canExecute());
        // The button is the context object here and the command is the one for the click below, so
        // each connection ends when either of the two is destroyed and neither lambda runs with a
        // dangling pointer.
        connect(command, &Command::canExecuteChanged, button,
                [button, command] { button->setEnabled(command->canExecute()); });
        connect(button, &QPushButton::clicked, command, [command] { command->execute(); });
        return button;
    };
    syncNow_ = addButton("LanSyncNowButton", viewModel->syncNowCommand());
    unpair_ = addButton("LanUnpairButton", viewModel->unpairCommand());
    stack->addWidget(buttons);

    connect(share_, &WrappingCheckBox::toggled, this, [this](bool on) {
        if (model_)
            model_->setSharePasswords(on);
    });
    // Connected before the first fill below, which then brings the widgets to the model's present
    // state.
    connect(viewModel, &LanPeerRowViewModel::propertyChanged, this, &LanPeerRowView::onPropertyChanged);
    LanguageChange::follow(this, [this] { retranslate(); });
    retranslate();
    // The change signal reports only later changes, so the starting values are pushed by hand.
    // "HasLastServed" needs no entry, because "LastServedText" sets the visibility too.
    for (const char* property :
         {"Name", "SystemText", "LastSyncText", "LastServedText", "SharePasswords", "CanSharePasswords",
          "ShowsSharePasswordsHint", "SyncNowName", "UnpairName", "SharePasswordsName"})
        onPropertyChanged(QString::fromLatin1(property));
}

// Sets only the fixed captions; texts that the model composes arrive through onPropertyChanged().
void LanPeerRowView::retranslate() {
    share_->setText(catalogText("settings.sync.lan_share_passwords"));
    shareHint_->setText(catalogText("settings.sync.lan_share_passwords_off_hint"));
    syncNow_->setText(catalogText("settings.sync.lan_sync_now"));
    unpair_->setText(catalogText("settings.sync.lan_unpair"));
    // The caption resets the switch's accessible name; the row's own name goes back on.
    if (model_)
        share_->box()->setAccessibleName(model_->sharePasswordsName());
}

// Copies the named property from the model to its widget. A name that matches no branch is
// ignored, so a new model property needs a branch here and an entry in the constructor's list.
void LanPeerRowView::onPropertyChanged(const QString& name) {
    if (!model_)
        return;
    LanPeerRowViewModel& row = *model_;
    if (name == QLatin1String("Name")) {
        static_cast<ElidedLabel*>(name_)->setFullText(row.name());
    } else if (name == QLatin1String("SystemText")) {
        system_->setText(row.systemText());
    } else if (name == QLatin1String("LastSyncText")) {
        lastSync_->setText(row.lastSyncText());
    } else if (name == QLatin1String("LastServedText") || name == QLatin1String("HasLastServed")) {
        lastServed_->setText(row.lastServedText());
        lastServed_->setVisible(row.hasLastServed());
    } else if (name == QLatin1String("SharePasswords")) {
        // The inner box is silenced while the model's value goes in, so the update does not come
        // back as a toggle and call setSharePasswords().
        const QSignalBlocker blocker(share_->box());
        share_->setChecked(row.sharePasswords());
    } else if (name == QLatin1String("CanSharePasswords")) {
        share_->setEnabled(row.canSharePasswords());
    } else if (name == QLatin1String("ShowsSharePasswordsHint")) {
        shareHint_->setVisible(row.showsSharePasswordsHint());
    } else if (name == QLatin1String("SyncNowName")) {
        syncNow_->setAccessibleName(row.syncNowName());
    } else if (name == QLatin1String("UnpairName")) {
        unpair_->setAccessibleName(row.unpairName());
    } else if (name == QLatin1String("SharePasswordsName")) {
        share_->box()->setAccessibleName(row.sharePasswordsName());
    }
}

LanPeerRowViewModel* LanPeerRowView::viewModel() const {
    return model_;
}

} // namespace qb
