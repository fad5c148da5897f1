/*
 * Holds the shared fields of a connection form. A setter returns early on an equal value;
 * otherwise it stores first and announces afterwards, so a listener that reads back sees the new
 * value. A protocol change also moves a default port and runs the derived model's rule, but not
 * while the model is initialising, so the port of an edited connection survives the fill. The two
 * drop-down lists are rebuilt from the categories and the current language's texts.
 */
#include "app/viewmodels/SavedConnectionFormViewModel.h"

#include "core/configuration/UserHome.h"
#include "core/loc/Loc.h"

namespace qb {

SavedConnectionFormViewModel::SavedConnectionFormViewModel(const Protocols& protocols, QObject* parent)
    : QObject(parent), protocols_(protocols), portValue_(protocols.firstPort) {}

void SavedConnectionFormViewModel::notify(const char* name) {
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void SavedConnectionFormViewModel::rebuildLists() {
    // The "none" entry stands in front, so an option's index is its category's index plus one;
    // category() takes that one off again.
    categoryOptions_ = QStringList{Loc::tr(QStringLiteral("dialog.category.none"))} + categories_;
    protocolLabels_ = QStringList{Loc::tr(QString::fromLatin1(protocols_.firstLabelKey)),
                                  Loc::tr(QString::fromLatin1(protocols_.secondLabelKey))};
}

void SavedConnectionFormViewModel::setName(const QString& value) {
    if (value == name_)
        return;
    name_ = value;
    notify("Name");
}

void SavedConnectionFormViewModel::setSelectedCategoryIndex(int value) {
    if (value == selectedCategoryIndex_)
        return;
    selectedCategoryIndex_ = value;
    notify("SelectedCategoryIndex");
    notify("Category");
}

QString SavedConnectionFormViewModel::category() const {
    // With two categories, index 2 passes and reads at(1), while 0, -1 and 3 give an empty name.
    if (selectedCategoryIndex_ <= 0 || selectedCategoryIndex_ > categories_.size())
        return QStringLiteral("");
    return categories_.at(selectedCategoryIndex_ - 1);
}

void SavedConnectionFormViewModel::setSelectedProtocolIndex(int value) {
    if (value == selectedProtocolIndex_)
        return;
    selectedProtocolIndex_ = value;
    if (!initialising_) {
        // Only a port that is the old protocol's default follows the protocol; one the
        // user typed stays.
        const bool wasSecond = previousProtocolIndex_ == 1;
        // With defaults 100 and 200, a port of 100 becomes 200 on the switch to the second
        // protocol, and 150 stays. An index other than 1 counts as the first protocol, so going
        // from 0 to -1 leaves the port alone.
        if (portValue_ && *portValue_ == protocolDefaultPort(previousProtocolIndex_) &&
            wasSecond != (selectedProtocolIndex_ == 1)) {
            portValue_ = protocolDefaultPort(selectedProtocolIndex_);
            notify("PortValue");
            notify("Port");
        }
        // Stored after the comparison above, which needs the protocol being left.
        previousProtocolIndex_ = selectedProtocolIndex_;
        applyProtocolRule();
    }
    notify("SelectedProtocolIndex");
    notifyProtocolDependents();
}

void SavedConnectionFormViewModel::setHost(const QString& value) {
    if (value == host_)
        return;
    host_ = value;
    notify("Host");
}

void SavedConnectionFormViewModel::setPortValue(std::optional<double> value) {
    if (value == portValue_)
        return;
    portValue_ = value;
    notify("PortValue");
    notify("Port");
}

void SavedConnectionFormViewModel::setUsername(const QString& value) {
    if (value == username_)
        return;
    username_ = value;
    notify("Username");
}

void SavedConnectionFormViewModel::setSshKeyPath(const QString& value) {
    if (value == sshKeyPath_)
        return;
    sshKeyPath_ = value;
    notify("SshKeyPath");
    notify("SshKeyInitialDirectory");
}

QString SavedConnectionFormViewModel::sshKeyInitialDirectory() const {
    const QString home = UserHome::directory();
    const QString trimmed = sshKeyPath_.trimmed();
    if (trimmed.isEmpty())
        return home;
    const QString expanded = UserHome::expand(trimmed, home);
    const qsizetype slash = expanded.lastIndexOf(QLatin1Char('/'));
    // "/a/key" gives "/a", "/key" gives "/", and a bare "key" has no folder and falls back to
    // home.
    const QString directory =
        slash > 0 ? expanded.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    return directory.isEmpty() ? home : directory;
}

void SavedConnectionFormViewModel::retranslate() {
    rebuildLists();
    notify("ProtocolLabels");
    notify("CategoryOptions");
}

} // namespace qb
