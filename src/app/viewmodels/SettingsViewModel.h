#pragma once

#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/SettingsRanges.h"
#include "core/CancellationToken.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include "app/viewmodels/Task.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class Command;
class ISettingsSyncController;
class ISyncDialogs;
class LanSyncSectionViewModel;
class Settings;
class SettingsChoice;
class SyncSettings;
class TransferLog;

// The switches of the settings window, each a check box bound to one value.
enum class SettingsSwitch {
    RetryFtpTransferOnTimeout,
    VerifyFtpTransferIntegrity,
    ShowFtpConversationLog,
    ShowHiddenFiles,
    CleanupMacosMetadataAfterTransfer,
    ConfirmDragAndDrop,
    CheckUpdatesOnStartup,
    FastRemoteTransfers,
    RefreshLocalOnDirectoryEnter,
    RefreshRemoteOnDirectoryEnter,
    RememberDirectorySelectionOnParent,
    PreviewImageWrap,
    PreviewBrowseAllMedia,
    BurnVerifyData,
    BurnBdSpareAreas,
    SummaryRecursiveLocal,
    SummaryRecursiveNetwork,
    SummaryRecursiveRemote,
    SyncConnections,
    SyncPasswords,
    SyncTerminals,
    SyncFavorites,
    SyncProgramSettings,
    SyncLanguage,
    SyncTheme,
    SyncFont,
    SyncShortcuts,
    ShowPeerDrives,
    ShareFiles,
    Count
};

// The drop-down lists, each an index into its list of choices.
enum class SettingsIndex {
    RemoteCopyDates,
    Theme,
    FontFamily,
    ConflictAction,
    SizeUnit,
    SummarySizeUnit,
    SizeUnitBase,
    Language,
    LeftViewMode,
    RightViewMode,
    LeftIconSize,
    RightIconSize,
    LeftSortColumn,
    LeftSortOrder,
    RightSortColumn,
    RightSortOrder,
    Count
};

// The numeric fields; an empty field holds no value.
enum class SettingsNumber {
    FtpConnectTimeout,
    FtpTransferTimeout,
    RowSpacing,
    DirectoryHistoryLimit,
    NetworkMountTimeout,
    FtpTimeoutRetries,
    FontSize,
    Count
};

// The model behind the settings window: the user-editable settings as switches, list
// indexes and numeric field values, loaded from a Settings object, normalised and written
// back into one by apply(). It holds no Settings object, so nothing changes until apply().
// It also keeps the sync tab's state: the controller and dialogs of its file buttons, the
// last export and import lines, and the one-at-a-time runner of sync operations.
//
// It owns what its buttons start: those tasks run in its scope, which the settings
// window's close (close()) or the model's end cancels, so none of them goes on after
// its window. The sync operations themselves keep the window open while they run, and
// the controller registers them with the main window's operations.
//
// Every change raises propertyChanged with the property's name ("ThemeIndex") and then
// with each value derived from it ("Theme"); the window binds by those names.
class SettingsViewModel final : public QObject {
    Q_OBJECT

public:
    using SyncOperation =
        std::function<Task<void>(SettingsViewModel&, ISyncDialogs&, CancellationToken)>;
    using PlainSyncOperation = std::function<Task<void>(SettingsViewModel&, ISyncDialogs&)>;

    static const QStringList sortColumnKeys;
    static const QStringList viewModeKeys;
    static const QStringList sortOrderKeys;
    static const QStringList themeKeys;
    static const QStringList conflictActionKeys;
    static const QStringList remoteCopyDatesKeys;
    static const QStringList sizeUnitKeys;
    static const QStringList sizeUnitBaseKeys;

    // No font family names: the list offers the system font and the stored family.
    explicit SettingsViewModel(const Settings& settings,
                               std::optional<QStringList> fontFamilyNames = std::nullopt,
                               QObject* parent = nullptr);
    ~SettingsViewModel() override;

    void load(const Settings& settings);
    // Rebuilds the font list for the new settings' family, then loads them.
    void reload(const Settings& settings);
    // Writes the dialog's values into the general, panels and sync sections in place.
    void apply(Settings& settings) const;
    void retranslate();

    // --- Values ----------------------------------------------------------------------
    bool value(SettingsSwitch which) const { return switches_[int(which)]; }
    void setValue(SettingsSwitch which, bool value);
    int index(SettingsIndex which) const { return indexes_[int(which)]; }
    void setIndex(SettingsIndex which, int value);
    std::optional<double> number(SettingsNumber which) const { return numbers_[int(which)]; }
    void setNumber(SettingsNumber which, std::optional<double> value);
    const QString& ffmpegPath() const { return ffmpegPath_; }
    void setFfmpegPath(const QString& path);

    static QString propertyName(SettingsSwitch which);
    static QString propertyName(SettingsIndex which);
    static QString propertyName(SettingsNumber which);
    static const SettingsRange& rangeOf(SettingsNumber which);
    // The list an index points into; the two size-unit indexes share one list.
    const QList<SettingsChoice*>& choicesOf(SettingsIndex which) const;

    const QList<SettingsChoice*>& sortColumns() const { return sortColumns_; }
    const QList<SettingsChoice*>& sortOrders() const { return sortOrders_; }
    const QList<SettingsChoice*>& viewModes() const { return viewModes_; }
    const QList<SettingsChoice*>& iconSizes() const { return iconSizes_; }
    const QList<SettingsChoice*>& themes() const { return themes_; }
    const QList<SettingsChoice*>& conflictActions() const { return conflictActions_; }
    const QList<SettingsChoice*>& remoteCopyDatesChoices() const { return remoteCopyDatesChoices_; }
    const QList<SettingsChoice*>& sizeUnits() const { return sizeUnits_; }
    const QList<SettingsChoice*>& sizeUnitBases() const { return sizeUnitBases_; }
    const QList<SettingsChoice*>& languages() const { return languages_; }
    const QList<SettingsChoice*>& fontFamilies() const { return fontFamilies_; }

    // --- Derived values: what apply() writes ----------------------------------------------
    double ftpConnectTimeoutSeconds() const;
    double ftpTransferTimeoutSeconds() const;
    double rowSpacing() const;
    int directoryHistoryLimit() const;
    double networkMountTimeoutSeconds() const;
    int ftpTransferTimeoutRetries() const;
    double fontSize() const;
    bool isRetriesEnabled() const { return value(SettingsSwitch::RetryFtpTransferOnTimeout); }
    bool isRemoteCopyDatesEnabled() const { return !value(SettingsSwitch::FastRemoteTransfers); }
    bool isSyncPasswordsEnabled() const { return value(SettingsSwitch::SyncConnections); }
    QString remoteCopyDates() const;
    QString theme() const;
    QString fontFamily() const;
    QString transferConflictDefaultAction() const;
    QString sizeDisplayUnit() const;
    QString summarySizeUnit() const;
    QString sizeUnitBase() const;
    QString language() const;
    QString leftSortColumn() const;
    QString leftSortOrder() const;
    QString rightSortColumn() const;
    QString rightSortOrder() const;

    // --- Normalisers -----------------------------------------------------------------
    // Empty or NaN gives the fallback; then clamped and taken to the nearest 0.1 (the
    // row spacing: the nearest whole number), ties to even.
    static double normalizeConnectTimeout(std::optional<double> value);
    static double normalizeConnectTimeout(double value);
    static double normalizeTransferTimeout(std::optional<double> value);
    static double normalizeTransferTimeout(double value);
    static double normalizeNetworkMountTimeout(std::optional<double> value);
    static double normalizeNetworkMountTimeout(double value);
    static double normalizeRowSpacing(std::optional<double> value);
    static double normalizeRowSpacing(double value);
    // Rounded with ties away from zero, then clamped.
    static int normalizeDirectoryHistoryLimit(std::optional<double> value);
    // Truncated toward zero, then clamped.
    static int normalizeRetries(std::optional<double> value);
    static QString normalizeConflictAction(const QString& text);
    static int columnIndexOf(const QVariant& storedColumn);
    // 0 when no item has exactly this key.
    static int indexOfKey(const QList<SettingsChoice*>& choices, const QString& key);
    // The first key for an index outside the list.
    static QString choiceKey(const QStringList& keys, int index);
    static QString choiceKey(const QList<SettingsChoice*>& choices, int index);
    static QList<SettingsChoice*> buildFontFamilies(const std::optional<QStringList>& names,
                                                    const QString& currentFamily, QObject* parent = nullptr);

    // --- Sync tab state ----------------------------------------------------------------
    ISettingsSyncController* syncController() const { return syncController_; }
    void setSyncController(ISettingsSyncController* controller);
    ISyncDialogs* syncDialogs() const { return syncDialogs_; }
    void setSyncDialogs(ISyncDialogs* dialogs);
    // The LAN section of the sync tab, when the window has a LAN service; setting one
    // attaches it to this model.
    const std::shared_ptr<LanSyncSectionViewModel>& lan() const { return lan_; }
    void setLan(std::shared_ptr<LanSyncSectionViewModel> lan);
    bool hasLan() const { return lan_ != nullptr; }
    // The hint speaks of macOS asking for keychain access per password.
    bool showsKeychainHint() const;

    const QString& lastExportText() const { return lastExportText_; }
    const QString& lastImportText() const { return lastImportText_; }
    bool hasLastExport() const { return !lastExportText_.isEmpty(); }
    bool hasLastImport() const { return !lastImportText_.isEmpty(); }
    bool isSyncBusy() const { return isSyncBusy_; }
    bool isNotSyncBusy() const { return !isSyncBusy_; }
    bool canCancelSync() const { return canCancelSync_; }
    const QString& syncStatusText() const { return syncStatusText_; }
    bool hasSyncStatus() const { return !syncStatusText_.isEmpty(); }
    void setSyncStatusText(const QString& text);
    bool canRunSync() const;

    void showSyncInfo(const SyncSettings& sync);
    void updateSyncInfoTexts();
    // The stored time in local "yyyy-MM-dd HH:mm"; a text that does not parse as it is.
    static std::optional<QString> syncStamp(const std::optional<QString>& stored);

    // One operation at a time: a call while another runs, or without dialogs, returns at
    // once. A stop requested through cancelSync() ends the operation quietly.
    Task<void> runSyncAsync(SyncOperation operation, bool mayCancel);
    Task<void> runSyncAsync(PlainSyncOperation operation);
    void cancelSync();
    Task<void> exportToFileAsync();
    Task<void> importFromFileAsync();

    // Where a failed command is logged; the program's shared log unless set.
    void setLog(TransferLog* log) { log_ = log; }

    Command* exportToFileCommand();
    Command* importFromFileCommand();
    Command* cancelSyncCommand();

    // The settings window has closed: every await of a task the model's buttons
    // started ends now with OperationCanceled, and later ones at once.
    void close();

Q_SIGNALS:
    void propertyChanged(const QString& name);
    // A failure of a sync command, for the window to show.
    void messageRequested(const qb::MessageRequest& request);

private:
    void notify(const QString& name, const QStringList& dependants = {});
    void setIsSyncBusy(bool value);
    void setCanCancelSync(bool value);
    void setLastExportText(const QString& text);
    void setLastImportText(const QString& text);
    void setFontFamilies(QList<SettingsChoice*> families);
    void runCommand(bool isExport);
    QList<SettingsChoice*> makeChoices(const QStringList& keys, const QString& keyPrefix);

    bool switches_[int(SettingsSwitch::Count)] = {};
    int indexes_[int(SettingsIndex::Count)] = {};
    std::optional<double> numbers_[int(SettingsNumber::Count)];
    QString ffmpegPath_;

    QList<SettingsChoice*> sortColumns_;
    QList<SettingsChoice*> sortOrders_;
    QList<SettingsChoice*> viewModes_;
    QList<SettingsChoice*> iconSizes_;
    QList<SettingsChoice*> themes_;
    QList<SettingsChoice*> conflictActions_;
    QList<SettingsChoice*> remoteCopyDatesChoices_;
    QList<SettingsChoice*> sizeUnits_;
    QList<SettingsChoice*> sizeUnitBases_;
    QList<SettingsChoice*> languages_;
    QList<SettingsChoice*> fontFamilies_;
    std::optional<QStringList> fontFamilyNames_;

    ISettingsSyncController* syncController_ = nullptr;
    ISyncDialogs* syncDialogs_ = nullptr;
    std::shared_ptr<LanSyncSectionViewModel> lan_;
    QString lastExport_;
    QString lastExportFile_;
    QString lastImport_;
    QString lastImportFile_;
    QString lastExportText_;
    QString lastImportText_;
    bool isSyncBusy_ = false;
    bool canCancelSync_ = false;
    QString syncStatusText_;
    std::shared_ptr<CancellationSource> syncSource_;
    TransferLog* log_ = nullptr;
    Command* exportToFileCommand_ = nullptr;
    Command* importFromFileCommand_ = nullptr;
    Command* cancelSyncCommand_ = nullptr;
    // Last: it ends first, while everything above still lives.
    TaskScope tasks_{this};
};

} // namespace qb
