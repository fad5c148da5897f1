/*
 * Holds an editable copy of the settings for the settings window, with switches, list indexes and
 * optional numbers each addressed by an enumerator. load normalises stored settings and pushes
 * them through the setters, which announce a change by property name, followed by the value that
 * depends on it. Numbers stay as they were entered; derived getters bring them into range, and
 * apply writes those results back. The choice lists have to exist before load, because it finds an
 * index by looking up a key in them.
 */
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/SettingsApplier.h"

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SettingsChoice.h"
#include "core/configuration/Settings.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/panels/SizeDisplayUnits.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Meant for the plain ASCII names and keys of this code. A literal never gives a null string,
// which the SettingsChoice constructor would reject as a key.
QString S(const char* text) {
    return QString::fromLatin1(text);
}

// One row per enumerator: the property's own name and the name of a second property that has to be
// re-read when it changes, or null if there is none. All three tables below share this struct.
struct NumberInfo {
    const char* name;
    const char* dependant;
};

// Indexed by int(SettingsNumber), so the rows have to stand in the order of that enum; the array
// in rangeOf follows the same order. A new connect timeout, for example, announces
// FtpConnectTimeoutValue and then FtpConnectTimeoutSeconds.
const NumberInfo numberInfos[] = {
    {"FtpConnectTimeoutValue", "FtpConnectTimeoutSeconds"},
    {"FtpTransferTimeoutValue", "FtpTransferTimeoutSeconds"},
    {"RowSpacingValue", "RowSpacing"},
    {"DirectoryHistoryLimitValue", "DirectoryHistoryLimit"},
    {"NetworkMountTimeoutValue", "NetworkMountTimeoutSeconds"},
    {"FtpTimeoutRetriesValue", "FtpTransferTimeoutRetries"},
    {"FontSizeValue", "FontSize"},
};

// Indexed by int(SettingsIndex). View modes and icon sizes name no dependant: apply turns their
// indexes into stored text itself.
const NumberInfo indexInfos[] = {
    {"RemoteCopyDatesIndex", "RemoteCopyDates"},
    {"ThemeIndex", "Theme"},
    {"FontFamilyIndex", "FontFamily"},
    {"ConflictActionIndex", "TransferConflictDefaultAction"},
    {"SizeUnitIndex", "SizeDisplayUnit"},
    {"SummarySizeUnitIndex", "SummarySizeUnit"},
    {"SizeUnitBaseIndex", "SizeUnitBase"},
    {"LanguageIndex", "Language"},
    {"LeftViewModeIndex", nullptr},
    {"RightViewModeIndex", nullptr},
    {"LeftIconSizeIndex", nullptr},
    {"RightIconSizeIndex", nullptr},
    {"LeftSortColumnIndex", "LeftSortColumn"},
    {"LeftSortOrderIndex", "LeftSortOrder"},
    {"RightSortColumnIndex", "RightSortColumn"},
    {"RightSortOrderIndex", "RightSortOrder"},
};

// Indexed by int(SettingsSwitch). The dependants here are enabled states of other fields: turning
// on SyncConnections, for instance, makes the window re-read IsSyncPasswordsEnabled.
const NumberInfo switchInfos[] = {
    {"RetryFtpTransferOnTimeout", "IsRetriesEnabled"},
    {"VerifyFtpTransferIntegrity", nullptr},
    {"ShowFtpConversationLog", nullptr},
    {"ShowHiddenFiles", nullptr},
    {"CleanupMacosMetadataAfterTransfer", nullptr},
    {"ConfirmDragAndDrop", nullptr},
    {"CheckUpdatesOnStartup", nullptr},
    {"FastRemoteTransfers", "IsRemoteCopyDatesEnabled"},
    {"RefreshLocalOnDirectoryEnter", nullptr},
    {"RefreshRemoteOnDirectoryEnter", nullptr},
    {"RememberDirectorySelectionOnParent", nullptr},
    {"PreviewImageWrap", nullptr},
    {"PreviewBrowseAllMedia", nullptr},
    {"BurnVerifyData", nullptr},
    {"BurnBdSpareAreas", nullptr},
    {"SummaryRecursiveLocal", nullptr},
    {"SummaryRecursiveNetwork", nullptr},
    {"SummaryRecursiveRemote", nullptr},
    {"SyncConnections", "IsSyncPasswordsEnabled"},
    {"SyncPasswords", nullptr},
    {"SyncTerminals", nullptr},
    {"SyncFavorites", nullptr},
    {"SyncProgramSettings", nullptr},
    {"SyncLanguage", nullptr},
    {"SyncTheme", nullptr},
    {"SyncFont", nullptr},
    {"SyncShortcuts", nullptr},
    {"ShowPeerDrives", nullptr},
    {"ShareFiles", nullptr},
};

// These catch a row that was forgotten or added twice, but not two rows in the wrong order; that
// would announce the wrong property names.
static_assert(std::size(numberInfos) == size_t(SettingsNumber::Count));
static_assert(std::size(indexInfos) == size_t(SettingsIndex::Count));
static_assert(std::size(switchInfos) == size_t(SettingsSwitch::Count));

// The category switches in SyncCategory order.
constexpr SettingsSwitch categorySwitches[] = {
    SettingsSwitch::SyncConnections,     SettingsSwitch::SyncPasswords,
    SettingsSwitch::SyncTerminals,       SettingsSwitch::SyncFavorites,
    SettingsSwitch::SyncProgramSettings, SettingsSwitch::SyncLanguage,
    SettingsSwitch::SyncTheme,           SettingsSwitch::SyncFont,
    SettingsSwitch::SyncShortcuts};

QStringList dependantsOf(const NumberInfo& info) {
    return info.dependant ? QStringList{S(info.dependant)} : QStringList{};
}

// A NaN passes straight through std::clamp, because its comparisons are false, so code that can
// receive one tests for it first.
double clampTo(double value, const SettingsRange& range) {
    return std::clamp(value, range.minimum, range.maximum);
}

// Clamps, then rounds to one decimal: with the connect range 12.34 gives 123.4, then 123, then
// 12.3, while 0.02 is first raised to 0.1. Infinity ends at a bound, and only NaN takes the
// fallback.
double tenths(double value, const SettingsRange& range) {
    if (std::isnan(value))
        return range.fallback;
    return std::nearbyint(clampTo(value, range) * 10.0) / 10.0;
}

// An emptied field takes the fallback and not the minimum: 10 for the connect timeout, where 0
// would give 0.1.
double optionalTenths(std::optional<double> value, const SettingsRange& range) {
    return value ? tenths(*value, range) : range.fallback;
}

// Range bounds are whole numbers here, so the clamp after rounding stays whole.
int wholeNumber(std::optional<double> value, const SettingsRange& range, double (*round)(double)) {
    // The cast to int comes after the clamp, so a huge entry such as 1e12 becomes the maximum
    // instead of overflowing.
    if (!value || std::isnan(*value))
        return int(range.fallback);
    return int(clampTo(round(*value), range));
}

// Two empty fields count as equal, an empty one and a number do not, so clearing a field that held
// 0 is still a change.
bool sameNumber(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return *a == *b;
}

} // namespace

// The order of each key list defines what an index means, and the keys are both the stored text
// and the ending of the catalog key. Reordering or inserting a key therefore affects lists, load
// and apply together.
const QStringList SettingsViewModel::sortColumnKeys{S("name"), S("size"), S("modified"), S("permissions")};
// Has to follow the numeric order of PanelViewMode: load stores the enum value as the index, and
// apply reads the key at that index.
const QStringList SettingsViewModel::viewModeKeys{S("list"), S("icons")};
// Descending has to stay at index 1, the value load sets for it.
const QStringList SettingsViewModel::sortOrderKeys{S("asc"), S("desc")};
const QStringList SettingsViewModel::themeKeys{S("system"), S("light"), S("dark")};
const QStringList SettingsViewModel::conflictActionKeys{S("overwrite_all"), S("overwrite_older"),
                                                        S("skip_duplicates"), S("cancel")};
const QStringList SettingsViewModel::remoteCopyDatesKeys{S("preserve"), S("current"), S("ask")};
const QStringList SettingsViewModel::sizeUnitKeys{S("bytes"), S("kb"), S("mb"), S("gb")};
const QStringList SettingsViewModel::sizeUnitBaseKeys{S("binary"), S("decimal")};

SettingsViewModel::SettingsViewModel(const Settings& settings, std::optional<QStringList> fontFamilyNames,
                                     QObject* parent)
    : QObject(parent), fontFamilyNames_(std::move(fontFamilyNames)) {
    // All lists are built before load runs; in a list that is still empty each lookup would end at
    // index 0.
    sortColumns_ = makeChoices(sortColumnKeys, S("settings.sort_column."));
    sortOrders_ = makeChoices(sortOrderKeys, S("settings.sort_order."));
    viewModes_ = makeChoices(viewModeKeys, S("panel.view."));
    // The position in this list has to equal the numeric value of PanelIconSize, because load and
    // apply convert between index and enum by a cast.
    for (PanelIconSize size : PanelIconSizes::all())
        iconSizes_.append(
            new SettingsChoice(PanelIconSizes::settingsValue(size), PanelIconSizes::labelKey(size), this));
    themes_ = makeChoices(themeKeys, S("settings.theme."));
    conflictActions_ = makeChoices(conflictActionKeys, S("dialog.transfer_conflicts."));
    remoteCopyDatesChoices_ = makeChoices(remoteCopyDatesKeys, S("settings.remote_copy_dates."));
    sizeUnits_ = makeChoices(sizeUnitKeys, S("settings.size_display_unit."));
    sizeUnitBases_ = makeChoices(sizeUnitBaseKeys, S("settings.size_unit_base."));
    languages_ = makeChoices(Loc::languages(), S("language.name."));
    // The saved family is passed in so that it gets an entry even if the supplied names lack it.
    fontFamilies_ = buildFontFamilies(fontFamilyNames_, settings.general.fontFamily.trimmed(), this);
    // The setters emit signals here too, but no outside object can have connected yet; a window
    // has to read the initial values itself.
    load(settings);
}

SettingsViewModel::~SettingsViewModel() = default;

// Joins prefix and key to the catalog key, so "settings.theme." and "dark" give
// "settings.theme.dark". The choices keep the order of the keys, which lets one index serve both
// lists, and they belong to the view model as its children.
QList<SettingsChoice*> SettingsViewModel::makeChoices(const QStringList& keys, const QString& keyPrefix) {
    QList<SettingsChoice*> choices;
    for (const QString& key : keys)
        choices.append(new SettingsChoice(key, keyPrefix + key, this));
    return choices;
}

// Called after the new value is stored, since a directly connected receiver reads it back during
// the emit. The property itself is announced before whatever depends on it.
void SettingsViewModel::notify(const QString& name, const QStringList& dependants) {
    Q_EMIT propertyChanged(name);
    for (const QString& dependant : dependants)
        Q_EMIT propertyChanged(dependant);
}

QString SettingsViewModel::propertyName(SettingsSwitch which) {
    return S(switchInfos[int(which)].name);
}

QString SettingsViewModel::propertyName(SettingsIndex which) {
    return S(indexInfos[int(which)].name);
}

QString SettingsViewModel::propertyName(SettingsNumber which) {
    return S(numberInfos[int(which)].name);
}

// The rows have to follow SettingsNumber, as in numberInfos, but no assertion checks this array; a
// new number needs a row here as well. Count is not a valid argument.
const SettingsRange& SettingsViewModel::rangeOf(SettingsNumber which) {
    static const SettingsRange ranges[] = {SettingsRanges::connectTimeout,
                                           SettingsRanges::transferTimeout,
                                           SettingsRanges::rowSpacing,
                                           SettingsRanges::directoryHistoryLimit,
                                           SettingsRanges::networkMountTimeout,
                                           SettingsRanges::retries,
                                           SettingsRanges::fontSize};
    return ranges[int(which)];
}

const QList<SettingsChoice*>& SettingsViewModel::choicesOf(SettingsIndex which) const {
    switch (which) {
    case SettingsIndex::RemoteCopyDates:
        return remoteCopyDatesChoices_;
    case SettingsIndex::Theme:
        return themes_;
    case SettingsIndex::FontFamily:
        return fontFamilies_;
    case SettingsIndex::ConflictAction:
        return conflictActions_;
    case SettingsIndex::SizeUnit:
    // Both units share one list, so the same index means the same unit in either field.
    case SettingsIndex::SummarySizeUnit:
        return sizeUnits_;
    case SettingsIndex::SizeUnitBase:
        return sizeUnitBases_;
    case SettingsIndex::Language:
        return languages_;
    case SettingsIndex::LeftViewMode:
    case SettingsIndex::RightViewMode:
        return viewModes_;
    case SettingsIndex::LeftIconSize:
    case SettingsIndex::RightIconSize:
        return iconSizes_;
    case SettingsIndex::LeftSortColumn:
    case SettingsIndex::RightSortColumn:
        return sortColumns_;
    // The sort orders leave the switch and get their list from the final return, which also gives
    // the function a result for Count.
    case SettingsIndex::LeftSortOrder:
    case SettingsIndex::RightSortOrder:
    case SettingsIndex::Count:
        break;
    }
    return sortOrders_;
}

// Returning early on an equal value keeps a control that writes back what it was just told from
// starting an endless round of notifications.
void SettingsViewModel::setValue(SettingsSwitch which, bool value) {
    if (switches_[int(which)] == value)
        return;
    switches_[int(which)] = value;
    notify(propertyName(which), dependantsOf(switchInfos[int(which)]));
}

// The index is stored unchecked, so the -1 of a list without a selection is accepted; choiceKey
// later reads it as the first entry.
void SettingsViewModel::setIndex(SettingsIndex which, int value) {
    if (indexes_[int(which)] == value)
        return;
    indexes_[int(which)] = value;
    notify(propertyName(which), dependantsOf(indexInfos[int(which)]));
}

// Stores the number as entered, even out of range, so the field is not rewritten while the user
// types. With 700 as connect timeout the field keeps 700, while ftpConnectTimeoutSeconds returns
// 600.
void SettingsViewModel::setNumber(SettingsNumber which, std::optional<double> value) {
    if (sameNumber(numbers_[int(which)], value))
        return;
    numbers_[int(which)] = value;
    notify(propertyName(which), dependantsOf(numberInfos[int(which)]));
}

void SettingsViewModel::setFfmpegPath(const QString& path) {
    if (ffmpegPath_ == path)
        return;
    ffmpegPath_ = path;
    notify(S("FfmpegPath"));
}

// Takes over a new list and retires the old items. The font index is left alone and may point at a
// different family until load looks it up again, as reload does.
void SettingsViewModel::setFontFamilies(QList<SettingsChoice*> families) {
    const QList<SettingsChoice*> old = fontFamilies_;
    fontFamilies_ = std::move(families);
    notify(S("FontFamilies"));
    // The window may still hold the old items until it has rebuilt its list.
    for (SettingsChoice* choice : old)
        choice->deleteLater();
}

// --- Derived values ----------------------------------------------------------------------------

double SettingsViewModel::ftpConnectTimeoutSeconds() const {
    return normalizeConnectTimeout(number(SettingsNumber::FtpConnectTimeout));
}

double SettingsViewModel::ftpTransferTimeoutSeconds() const {
    return normalizeTransferTimeout(number(SettingsNumber::FtpTransferTimeout));
}

double SettingsViewModel::rowSpacing() const {
    return normalizeRowSpacing(number(SettingsNumber::RowSpacing));
}

int SettingsViewModel::directoryHistoryLimit() const {
    return normalizeDirectoryHistoryLimit(number(SettingsNumber::DirectoryHistoryLimit));
}

double SettingsViewModel::networkMountTimeoutSeconds() const {
    return normalizeNetworkMountTimeout(number(SettingsNumber::NetworkMountTimeout));
}

int SettingsViewModel::ftpTransferTimeoutRetries() const {
    return normalizeRetries(number(SettingsNumber::FtpTimeoutRetries));
}

// An empty field is 0, the system size; load does the reverse and turns a size of 0 into an empty
// field.
double SettingsViewModel::fontSize() const {
    const std::optional<double> size = number(SettingsNumber::FontSize);
    return size ? GeneralSettings::normalizeFontSize(*size) : 0.0;
}

QString SettingsViewModel::remoteCopyDates() const {
    return choiceKey(remoteCopyDatesChoices_, index(SettingsIndex::RemoteCopyDates));
}

QString SettingsViewModel::theme() const {
    return choiceKey(themes_, index(SettingsIndex::Theme));
}

QString SettingsViewModel::fontFamily() const {
    return choiceKey(fontFamilies_, index(SettingsIndex::FontFamily));
}

QString SettingsViewModel::transferConflictDefaultAction() const {
    return choiceKey(conflictActions_, index(SettingsIndex::ConflictAction));
}

QString SettingsViewModel::sizeDisplayUnit() const {
    return choiceKey(sizeUnits_, index(SettingsIndex::SizeUnit));
}

QString SettingsViewModel::summarySizeUnit() const {
    return choiceKey(sizeUnits_, index(SettingsIndex::SummarySizeUnit));
}

QString SettingsViewModel::sizeUnitBase() const {
    return choiceKey(sizeUnitBases_, index(SettingsIndex::SizeUnitBase));
}

QString SettingsViewModel::language() const {
    return choiceKey(languages_, index(SettingsIndex::Language));
}

// The sort getters read the key lists directly; makeChoices kept that order, so the result is the
// same as through the choices.
QString SettingsViewModel::leftSortColumn() const {
    return choiceKey(sortColumnKeys, index(SettingsIndex::LeftSortColumn));
}

QString SettingsViewModel::leftSortOrder() const {
    return choiceKey(sortOrderKeys, index(SettingsIndex::LeftSortOrder));
}

QString SettingsViewModel::rightSortColumn() const {
    return choiceKey(sortColumnKeys, index(SettingsIndex::RightSortColumn));
}

QString SettingsViewModel::rightSortOrder() const {
    return choiceKey(sortOrderKeys, index(SettingsIndex::RightSortOrder));
}

// --- Normalisers -------------------------------------------------------------------------------

double SettingsViewModel::normalizeConnectTimeout(std::optional<double> value) {
    return optionalTenths(value, SettingsRanges::connectTimeout);
}

double SettingsViewModel::normalizeConnectTimeout(double value) {
    return tenths(value, SettingsRanges::connectTimeout);
}

double SettingsViewModel::normalizeTransferTimeout(std::optional<double> value) {
    return optionalTenths(value, SettingsRanges::transferTimeout);
}

double SettingsViewModel::normalizeTransferTimeout(double value) {
    return tenths(value, SettingsRanges::transferTimeout);
}

double SettingsViewModel::normalizeNetworkMountTimeout(std::optional<double> value) {
    return optionalTenths(value, SettingsRanges::networkMountTimeout);
}

double SettingsViewModel::normalizeNetworkMountTimeout(double value) {
    return tenths(value, SettingsRanges::networkMountTimeout);
}

double SettingsViewModel::normalizeRowSpacing(std::optional<double> value) {
    return value ? normalizeRowSpacing(*value) : SettingsRanges::rowSpacing.fallback;
}

// Clamping first is enough, because both bounds are whole numbers and rounding cannot leave the
// range. In the default rounding mode halves go to the even neighbour: 4.5 gives 4 and 5.5 gives
// 6.
double SettingsViewModel::normalizeRowSpacing(double value) {
    if (std::isnan(value))
        return SettingsRanges::rowSpacing.fallback;
    return std::nearbyint(clampTo(value, SettingsRanges::rowSpacing));
}

// Rounds halves away from zero, so 7.5 gives 8; 2 is raised to 5 and an empty field gives 20. The
// range's step of 5 is not enforced: 23 stays 23.
int SettingsViewModel::normalizeDirectoryHistoryLimit(std::optional<double> value) {
    return wholeNumber(value, SettingsRanges::directoryHistoryLimit, [](double v) { return std::round(v); });
}

// Cuts the fraction off instead of rounding, so 2.9 means 2 retries; an empty field gives 3.
int SettingsViewModel::normalizeRetries(std::optional<double> value) {
    return wholeNumber(value, SettingsRanges::retries, [](double v) { return std::trunc(v); });
}

// An unknown text becomes skip_duplicates here, before the lookup; left to indexOfKey it would
// land on index 0, which is overwrite_all.
QString SettingsViewModel::normalizeConflictAction(const QString& text) {
    const QString key = text.trimmed().toLower();
    return conflictActionKeys.contains(key) ? key : S("skip_duplicates");
}

// Goes from stored value to column and back to its name, so the lookup compares normalised names.
// A column that the settings list does not offer gives -1, which max turns into 0, the name
// column.
int SettingsViewModel::columnIndexOf(const QVariant& storedColumn) {
    const QString name = PanelSortSettings::columnName(PanelSortSettings::normalizeColumn(storedColumn));
    return std::max(0, int(sortColumnKeys.indexOf(name)));
}

// Compares exactly, including case, which is why load normalises or trims the text first. An
// unknown key selects the first entry.
int SettingsViewModel::indexOfKey(const QList<SettingsChoice*>& choices, const QString& key) {
    for (int i = 0; i < choices.size(); ++i)
        if (choices.at(i)->key() == key)
            return i;
    return 0;
}

// An index outside the list, such as -1 for no selection, reads as the first key; the overload for
// choices follows the same rule.
QString SettingsViewModel::choiceKey(const QStringList& keys, int index) {
    if (keys.isEmpty())
        return QString(QLatin1String(""));
    return index >= 0 && index < keys.size() ? keys.at(index) : keys.first();
}

QString SettingsViewModel::choiceKey(const QList<SettingsChoice*>& choices, int index) {
    if (choices.isEmpty())
        return QString(QLatin1String(""));
    return index >= 0 && index < choices.size() ? choices.at(index)->key() : choices.first()->key();
}

// Builds the font list as one translated entry for the system font followed by the families under
// their own names. The system entry has to stay first: indexOfKey falls back to it and retranslate
// updates only that position. The caller passes the current family trimmed and gets choices owned
// by the given parent.
QList<SettingsChoice*> SettingsViewModel::buildFontFamilies(const std::optional<QStringList>& names,
                                                            const QString& currentFamily, QObject* parent) {
    QStringList families;
    if (names) {
        for (const QString& name : *names) {
            const QString trimmed = name.trimmed();
            // Blank names and exact repeats are dropped; names that differ only in case both stay.
            if (!trimmed.isEmpty() && !families.contains(trimmed))
                families.append(trimmed);
        }
    }
    QCollator collator;
    // Sorts by the rules of the user's locale; names that the collator treats as equal keep the
    // order in which they came.
    std::stable_sort(families.begin(), families.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // A saved family missing from the supplied names is added after sorting, so it stands last.
    // Without an entry of its own it would be shown as the first one, and the next apply would
    // replace it in the settings.
    if (!currentFamily.isEmpty() && !families.contains(currentFamily))
        families.append(currentFamily);
    QList<SettingsChoice*> choices{
        new SettingsChoice(QString(QLatin1String("")), S("settings.font_family.system"), parent)};
    for (const QString& family : families)
        choices.append(SettingsChoice::literal(family, parent));
    return choices;
}

// --- Load, apply, reload -----------------------------------------------------------------------

void SettingsViewModel::load(const Settings& settings) {
    // Everything goes through the setters, so on a reload only values that really differ are
    // announced. Stored values are normalised first because a hand-edited or older settings file
    // may hold anything.
    const GeneralSettings& g = settings.general;
    const PanelsSettings& p = settings.panels;
    const SyncSettings& s = settings.sync;
    setNumber(SettingsNumber::FtpConnectTimeout, normalizeConnectTimeout(g.ftpConnectTimeoutSeconds));
    setNumber(SettingsNumber::FtpTransferTimeout, normalizeTransferTimeout(g.ftpTransferTimeoutSeconds));
    setNumber(SettingsNumber::NetworkMountTimeout,
              normalizeNetworkMountTimeout(g.networkMountTimeoutSeconds));
    setNumber(SettingsNumber::RowSpacing, normalizeRowSpacing(g.rowSpacing));
    // The stored limit is already whole, so only the bounds are applied: 3 becomes 5, 250 becomes
    // 100.
    setNumber(SettingsNumber::DirectoryHistoryLimit,
              clampTo(g.directoryHistoryLimit, SettingsRanges::directoryHistoryLimit));
    setValue(SettingsSwitch::RetryFtpTransferOnTimeout, g.retryFtpTransferOnTimeout);
    setNumber(SettingsNumber::FtpTimeoutRetries,
              clampTo(g.ftpTransferTimeoutRetries, SettingsRanges::retries));
    setValue(SettingsSwitch::VerifyFtpTransferIntegrity, g.verifyFtpTransferIntegrity);
    setValue(SettingsSwitch::ShowFtpConversationLog, g.showFtpConversationLog);
    setValue(SettingsSwitch::ShowHiddenFiles, g.showHiddenFiles);
    setValue(SettingsSwitch::CleanupMacosMetadataAfterTransfer, g.cleanupMacosMetadataAfterTransfer);
    setValue(SettingsSwitch::ConfirmDragAndDrop, g.confirmDragAndDrop);
    setValue(SettingsSwitch::CheckUpdatesOnStartup, g.checkUpdatesOnStartup);
    setValue(SettingsSwitch::FastRemoteTransfers, g.fastRemoteTransfers);
    setIndex(
        SettingsIndex::RemoteCopyDates,
        indexOfKey(remoteCopyDatesChoices_, GeneralSettings::normalizeRemoteCopyDates(g.remoteCopyDates)));
    setValue(SettingsSwitch::RefreshLocalOnDirectoryEnter, g.refreshLocalOnDirectoryEnter);
    setValue(SettingsSwitch::RefreshRemoteOnDirectoryEnter, g.refreshRemoteOnDirectoryEnter);
    setIndex(SettingsIndex::Theme, indexOfKey(themes_, SettingsApplier::normalizeTheme(g.theme)));
    setIndex(SettingsIndex::FontFamily, indexOfKey(fontFamilies_, g.fontFamily.trimmed()));
    const double size = GeneralSettings::normalizeFontSize(g.fontSize);
    // The system size is shown as an empty field, not as a 0 that lies below the field's minimum
    // of 8.
    setNumber(SettingsNumber::FontSize, size > 0 ? std::optional<double>(size) : std::nullopt);
    setIndex(SettingsIndex::ConflictAction,
             indexOfKey(conflictActions_, normalizeConflictAction(g.transferConflictDefaultAction)));
    setValue(SettingsSwitch::RememberDirectorySelectionOnParent, g.rememberDirectorySelectionOnParent);
    setValue(SettingsSwitch::PreviewImageWrap, g.previewImageWrap);
    setValue(SettingsSwitch::PreviewBrowseAllMedia, g.previewBrowseAllMedia);
    setValue(SettingsSwitch::BurnVerifyData, g.burnVerifyData);
    setValue(SettingsSwitch::BurnBdSpareAreas, g.burnBdSpareAreas);
    setFfmpegPath(g.ffmpegPath.trimmed());
    // Passes through the unit enum and back, so that differing stored spellings end as the one
    // text used as a key in sizeUnits_.
    const auto unitIndex = [this](const QString& stored) {
        return indexOfKey(sizeUnits_, SizeDisplayUnits::settingsValue(SizeDisplayUnits::normalize(stored)));
    };
    setIndex(SettingsIndex::SizeUnit, unitIndex(g.sizeDisplayUnit));
    setIndex(SettingsIndex::SizeUnitBase, indexOfKey(sizeUnitBases_, ByteUnits::normalize(g.sizeUnitBase)));
    setIndex(SettingsIndex::SummarySizeUnit, unitIndex(g.summarySizeUnit));
    setValue(SettingsSwitch::SummaryRecursiveLocal, g.summaryRecursiveLocal);
    setValue(SettingsSwitch::SummaryRecursiveNetwork, g.summaryRecursiveNetwork);
    setValue(SettingsSwitch::SummaryRecursiveRemote, g.summaryRecursiveRemote);
    setIndex(SettingsIndex::Language, indexOfKey(languages_, Loc::normalizeLanguage(g.language)));
    // Here the enum value itself is the index, without a key lookup; this relies on the list order
    // set up in the constructor.
    setIndex(SettingsIndex::LeftIconSize, int(PanelIconSizes::normalize(p.leftIconSize)));
    setIndex(SettingsIndex::RightIconSize, int(PanelIconSizes::normalize(p.rightIconSize)));
    setIndex(SettingsIndex::LeftViewMode, int(PanelViewModes::normalize(p.leftDefaultViewMode)));
    setIndex(SettingsIndex::RightViewMode, int(PanelViewModes::normalize(p.rightDefaultViewMode)));
    setIndex(SettingsIndex::LeftSortColumn, columnIndexOf(p.leftDefaultSortColumn));
    setIndex(SettingsIndex::LeftSortOrder,
             PanelSortSettings::normalizeDescending(p.leftDefaultSortOrder) ? 1 : 0);
    setIndex(SettingsIndex::RightSortColumn, columnIndexOf(p.rightDefaultSortColumn));
    setIndex(SettingsIndex::RightSortOrder,
             PanelSortSettings::normalizeDescending(p.rightDefaultSortOrder) ? 1 : 0);
    setValue(SettingsSwitch::ShowPeerDrives, s.showPeerDrives);
    setValue(SettingsSwitch::ShareFiles, s.shareFiles);
    // The loop number serves as both SyncCategory and position in categorySwitches; apply uses the
    // same pairing in reverse.
    for (int i = 0; i < int(std::size(categorySwitches)); ++i)
        setValue(categorySwitches[i], s.isEnabled(SyncCategory(i)));
    showSyncInfo(s);
}

// The font list is rebuilt first, because load looks the saved family up in it. An extra entry for
// a family that was saved earlier and is no longer current disappears this way.
void SettingsViewModel::reload(const Settings& settings) {
    setFontFamilies(buildFontFamilies(fontFamilyNames_, settings.general.fontFamily.trimmed(), this));
    load(settings);
}

// Writes only the fields this window edits and leaves the rest of the passed settings as they are.
// Numbers and list values come from the derived getters, so what is stored is in range even when a
// field holds something else. The view model itself is unchanged.
void SettingsViewModel::apply(Settings& settings) const {
    GeneralSettings& g = settings.general;
    g.ftpConnectTimeoutSeconds = ftpConnectTimeoutSeconds();
    g.ftpTransferTimeoutRetries = ftpTransferTimeoutRetries();
    g.ftpTransferTimeoutSeconds = ftpTransferTimeoutSeconds();
    g.networkMountTimeoutSeconds = networkMountTimeoutSeconds();
    g.rowSpacing = rowSpacing();
    g.directoryHistoryLimit = directoryHistoryLimit();
    g.retryFtpTransferOnTimeout = value(SettingsSwitch::RetryFtpTransferOnTimeout);
    g.verifyFtpTransferIntegrity = value(SettingsSwitch::VerifyFtpTransferIntegrity);
    g.showFtpConversationLog = value(SettingsSwitch::ShowFtpConversationLog);
    g.showHiddenFiles = value(SettingsSwitch::ShowHiddenFiles);
    g.cleanupMacosMetadataAfterTransfer = value(SettingsSwitch::CleanupMacosMetadataAfterTransfer);
    g.confirmDragAndDrop = value(SettingsSwitch::ConfirmDragAndDrop);
    g.checkUpdatesOnStartup = value(SettingsSwitch::CheckUpdatesOnStartup);
    g.fastRemoteTransfers = value(SettingsSwitch::FastRemoteTransfers);
    g.refreshLocalOnDirectoryEnter = value(SettingsSwitch::RefreshLocalOnDirectoryEnter);
    g.refreshRemoteOnDirectoryEnter = value(SettingsSwitch::RefreshRemoteOnDirectoryEnter);
    g.rememberDirectorySelectionOnParent = value(SettingsSwitch::RememberDirectorySelectionOnParent);
    g.previewImageWrap = value(SettingsSwitch::PreviewImageWrap);
    g.previewBrowseAllMedia = value(SettingsSwitch::PreviewBrowseAllMedia);
    g.burnVerifyData = value(SettingsSwitch::BurnVerifyData);
    g.burnBdSpareAreas = value(SettingsSwitch::BurnBdSpareAreas);
    g.summaryRecursiveLocal = value(SettingsSwitch::SummaryRecursiveLocal);
    g.summaryRecursiveNetwork = value(SettingsSwitch::SummaryRecursiveNetwork);
    g.summaryRecursiveRemote = value(SettingsSwitch::SummaryRecursiveRemote);
    g.remoteCopyDates = remoteCopyDates();
    g.theme = theme();
    g.fontFamily = fontFamily();
    g.fontSize = fontSize();
    g.transferConflictDefaultAction = transferConflictDefaultAction();
    g.sizeDisplayUnit = sizeDisplayUnit();
    g.sizeUnitBase = sizeUnitBase();
    g.summarySizeUnit = summarySizeUnit();
    g.language = language();
    g.ffmpegPath = ffmpegPath_.trimmed();

    PanelsSettings& p = settings.panels;
    // Differs from choiceKey in its fallback: an index outside the list gives the medium size, not
    // the first one.
    const auto iconSize = [this](SettingsIndex which) {
        const int i = index(which);
        return i >= 0 && i < PanelIconSizes::all().size() ? PanelIconSizes::settingsValue(PanelIconSize(i))
                                                          : S("medium");
    };
    p.leftIconSize = iconSize(SettingsIndex::LeftIconSize);
    p.rightIconSize = iconSize(SettingsIndex::RightIconSize);
    // View modes are written through the key list, whose positions match the enum values that load
    // stored.
    p.leftDefaultViewMode = choiceKey(viewModeKeys, index(SettingsIndex::LeftViewMode));
    p.rightDefaultViewMode = choiceKey(viewModeKeys, index(SettingsIndex::RightViewMode));
    p.leftDefaultSortColumn = leftSortColumn();
    p.leftDefaultSortOrder = leftSortOrder();
    p.rightDefaultSortColumn = rightSortColumn();
    p.rightDefaultSortOrder = rightSortOrder();

    SyncSettings& s = settings.sync;
    s.showPeerDrives = value(SettingsSwitch::ShowPeerDrives);
    s.shareFiles = value(SettingsSwitch::ShareFiles);
    for (int i = 0; i < int(std::size(categorySwitches)); ++i)
        s.enabled[SyncCategory(i)] = value(categorySwitches[i]);
}

// Choices are relabelled in place, so indexes and selections survive a language change, and each
// one whose text changed emits its own labelChanged.
void SettingsViewModel::retranslate() {
    for (const QList<SettingsChoice*>* list :
         {&sortColumns_, &sortOrders_, &viewModes_, &iconSizes_, &themes_, &conflictActions_,
          &remoteCopyDatesChoices_, &sizeUnits_, &sizeUnitBases_, &languages_})
        for (SettingsChoice* choice : *list)
            choice->retranslate();
    // Only the system entry has a translation; the family names after it are literals.
    if (!fontFamilies_.isEmpty())
        fontFamilies_.first()->retranslate();
    updateSyncInfoTexts();
    // The LAN section may not have been created, so it is optional here.
    if (lan_)
        lan_->retranslate();
}

} // namespace qb
