#pragma once

#include "app/viewmodels/ILanSectionDialogs.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/SettingsViewModel.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qb {

class NullableNumberBox;
class WrappingCheckBox;

// The settings dialog: eight pages chosen from a list of headers on the left, over one
// SettingsViewModel, with OK and Cancel below. It edits nothing itself; every control
// is bound to the model, and the opener applies the model only when OK closed it. It
// also gives the sync tab its file pickers and confirmations. While a sync operation
// runs, OK, Cancel and closing are refused, and Escape stops the operation where it can
// be stopped. With a LAN section it owns the section's questions and the pairing dialog,
// and disposes the section when it closes.
class SettingsWindow final : public QDialog, public ISyncDialogs, public ILanSectionDialogs {
    Q_OBJECT

public:
    // Modal over the owner; true only when closed by OK.
    static Task<bool> showAsync(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SettingsWindow* create(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel);
    ~SettingsWindow() override;

    bool isAccepted() const { return accepted_; }
    SettingsViewModel* viewModel() const { return model_.get(); }
    QListWidget* tabList() const { return tabs_; }
    QStackedWidget* pages() const { return pages_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The sync tab's Stop button; none without a LAN section.
    QPushButton* syncCancelButton() const { return syncCancel_; }

    // ISyncDialogs
    Task<std::optional<QString>> pickExportFileAsync(QString proposedName) override;
    Task<std::optional<QString>> pickImportFileAsync() override;
    // Also the LAN section's question.
    Task<bool> confirmAsync(QString title, QString text, QString confirmText) override;
    Task<std::optional<QString>>
    askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel> model) override;
    Task<bool> showImportPreviewAsync(std::shared_ptr<SyncImportViewModel> model) override;
    Task<void> showMessageAsync(QString title, QString text, MessageIcon icon) override;
    // ILanSectionDialogs
    Task<void> showPairingAsync(std::shared_ptr<PairingViewModel> model) override;
    // The types the pickers offer: the settings file type, and for opening also all files.
    static QStringList exportFileTypes();
    static QStringList importFileTypes();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit SettingsWindow(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel);
    void build();
    void buildPages();
    void retranslate();
    void onViewModelPropertyChanged(const QString& name);
    void focusStopButton();
    void buildLanSection(QVBoxLayout* page);
    void onOk();
    void showMessage(const MessageRequest& request);

    // Page building (SettingsWindowPages.cpp).
    QVBoxLayout* addPage(const char* name, const char* groupKey, const char* descriptionKey);
    QVBoxLayout* addSection(QVBoxLayout* page, const char* headingKey);
    QLabel* addText(QVBoxLayout* section, const char* key, const char* styleClass,
                    const char* name = nullptr);
    WrappingCheckBox* addCheck(QVBoxLayout* section, SettingsSwitch which, const char* key, const char* name);
    QWidget* addChoice(QVBoxLayout* section, SettingsIndex which, const char* labelKey, const char* name);
    NullableNumberBox* addNumber(QVBoxLayout* section, SettingsNumber which, const char* labelKey,
                                 const char* unitKey, const char* name);
    void addSortPair(QVBoxLayout* section, SettingsIndex column, SettingsIndex order, const char* labelKey,
                     const char* name);
    QLabel* addLabel(QWidget* parent, const char* key, const char* name);
    void bindEnabled(QWidget* widget, const QString& property, std::function<bool()> enabled);
    void onChange(const QString& property, std::function<void()> update);
    void onRetranslate(std::function<void()> update);

    std::shared_ptr<SettingsViewModel> model_;
    bool accepted_ = false;
    QListWidget* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* saveHint_ = nullptr;
    QPushButton* syncCancel_ = nullptr;
    // The Stop button took the focus during the running operation.
    bool stopFocused_ = false;
    QList<const char*> tabKeys_;
    QHash<QString, QList<std::function<void()>>> updaters_;
    QList<std::function<void()>> retexters_;
};

} // namespace qb
