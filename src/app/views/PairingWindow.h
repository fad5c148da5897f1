#pragma once

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qb {

class Command;
class IDelayScheduler;
class ILanPairingMode;
class PairingDeviceViewModel;
class PairingViewModel;

// The pairing dialog over one PairingViewModel: the browse panel (this computer, the
// warnings, the computers announcing, a typed address) and the session panel with the
// decision buttons of the stage shown, one of them visible at a time. It has no default
// button: Escape is taken before the focused control (close without a session, cancel
// during one) and Enter acts only in the address box. The window never disposes its model;
// the opener does that after the window closed, which closes the service's pairing window.
class PairingWindow final : public QDialog {
    Q_OBJECT

public:
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 660;
    static constexpr int minimumWidth = 460;
    static constexpr int minimumHeight = 420;

    // Built, not shown. A missing owner is an argument error naming "owner", a missing
    // model one naming "viewModel". Takes the owner's font family and palette.
    static PairingWindow* create(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel);
    // Shows the dialog modally over the owner and, whatever closed it (or the owner's
    // end), awaits the model's disposeAsync, which closes the service's pairing window.
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel);
    // The same over a pairing window the LAN service just opened (its enterPairingMode):
    // builds the model with the platform's switches on the scheduler. Call it on the UI
    // thread; null arguments are argument errors naming "mode", "scheduler" or "owner".
    static Task<void> showAsync(QWidget* owner, std::shared_ptr<ILanPairingMode> mode,
                                       IDelayScheduler* scheduler);
    ~PairingWindow() override;

    PairingViewModel* viewModel() const { return model_.get(); }
    // The row shown for a device of the model, none when it has no row.
    QFrame* rowFor(PairingDeviceViewModel* device) const { return rows_.value(device); }
    // The device rows in the order shown.
    QList<QFrame*> deviceRows() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PairingWindow(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel);
    void build();
    QWidget* buildBrowsePanel();
    QWidget* buildSessionPanel();
    QLabel* addLabel(QVBoxLayout* stack, const char* name, const char* styleClass);
    QPushButton* addButton(QWidget* parent, const char* name, const char* key, Command* command);
    QWidget* addButtonGroup(QWidget* parent, const char* name, const QList<QPushButton*>& buttons);
    // Runs apply now and again whenever the model reports one of the properties.
    void bind(std::initializer_list<const char*> properties, std::function<void()> apply);
    void bindCatalog(std::function<void()> apply);
    void onPropertyChanged(const QString& name);
    void syncDeviceRows();
    QFrame* makeDeviceRow(PairingDeviceViewModel* device);
    void requestFocus();
    void focusFirstText();
    void onEscape();
    void detach();

    std::shared_ptr<PairingViewModel> model_;
    QHash<QString, QList<std::function<void()>>> bindings_;
    QList<std::function<void()>> catalogTexts_;
    QList<QMetaObject::Connection> connections_;
    bool detached_ = false;

    QWidget* browsePanel_ = nullptr;
    QWidget* sessionPanel_ = nullptr;
    QLabel* introText_ = nullptr;
    QLineEdit* manualAddressBox_ = nullptr;
    QVBoxLayout* deviceList_ = nullptr;
    QWidget* deviceListHost_ = nullptr;
    QHash<PairingDeviceViewModel*, QFrame*> rows_;
    QLabel* stageText_ = nullptr;
    QLabel* codeText_ = nullptr;
};

} // namespace qb
