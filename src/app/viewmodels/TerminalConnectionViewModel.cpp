#include "app/viewmodels/TerminalConnectionViewModel.h"

#include "core/configuration/SavedCategories.h"
#include "core/configuration/UserHome.h"
#include "core/loc/Loc.h"

#include <cmath>

namespace qb {

TerminalConnectionViewModel::TerminalConnectionViewModel(
    const std::optional<TerminalConnectionInfo>& connection, const QStringList& categories, QObject* parent)
    : QObject(parent) {
    constructing_ = true;
    categories_ =
        SavedCategories::combine(categories, connection ? QStringList{connection->category} : QStringList{});
    rebuildLists();
    selectedCategoryIndex_ = connection ? 1 + SavedCategories::indexOf(categories_, connection->category) : 0;
    if (connection) {
        name_ = connection->name;
        host_ = connection->host;
        portValue_ = connection->port;
        username_ = connection->username;
        sshKeyPath_ = connection->sshKeyPath;
    }
    const TerminalProtocol protocol = connection ? connection->protocol : TerminalProtocol::Ssh;
    selectedProtocolIndex_ = protocol == TerminalProtocol::Telnet ? 1 : 0;
    previousProtocol_ = protocol;
    if (protocol == TerminalProtocol::Telnet) {
        username_ = QStringLiteral("");
        sshKeyPath_ = QStringLiteral("");
    }
    constructing_ = false;
}

void TerminalConnectionViewModel::notify(const char* name) {
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void TerminalConnectionViewModel::rebuildLists() {
    categoryOptions_ = QStringList{Loc::tr(QStringLiteral("dialog.category.none"))} + categories_;
    protocolLabels_ = QStringList{Loc::tr(QStringLiteral("terminal.protocol.ssh")),
                                  Loc::tr(QStringLiteral("terminal.protocol.telnet"))};
}

void TerminalConnectionViewModel::setName(const QString& value) {
    if (value == name_)
        return;
    name_ = value;
    notify("Name");
}

void TerminalConnectionViewModel::setSelectedCategoryIndex(int value) {
    if (value == selectedCategoryIndex_)
        return;
    selectedCategoryIndex_ = value;
    notify("SelectedCategoryIndex");
    notify("Category");
}

QString TerminalConnectionViewModel::category() const {
    if (selectedCategoryIndex_ <= 0 || selectedCategoryIndex_ > categories_.size())
        return QStringLiteral("");
    return categories_.at(selectedCategoryIndex_ - 1);
}

void TerminalConnectionViewModel::setSelectedProtocolIndex(int value) {
    if (value == selectedProtocolIndex_)
        return;
    selectedProtocolIndex_ = value;
    if (!constructing_) {
        // Only a port that is the old protocol's default follows the protocol; one the
        // user typed stays.
        if (portValue_ && *portValue_ == defaultPort(previousProtocol_) && previousProtocol_ != protocol()) {
            portValue_ = defaultPort(protocol());
            notify("PortValue");
            notify("Port");
        }
        previousProtocol_ = protocol();
        if (protocol() == TerminalProtocol::Telnet) {
            setUsername(QStringLiteral(""));
            setSshKeyPath(QStringLiteral(""));
        }
    }
    notify("SelectedProtocolIndex");
    notify("SshFieldsEnabled");
}

void TerminalConnectionViewModel::setHost(const QString& value) {
    if (value == host_)
        return;
    host_ = value;
    notify("Host");
}

void TerminalConnectionViewModel::setPortValue(std::optional<double> value) {
    if (value == portValue_)
        return;
    portValue_ = value;
    notify("PortValue");
    notify("Port");
}

int TerminalConnectionViewModel::port() const {
    if (portValue_ && *portValue_ >= 1 && *portValue_ <= 65535)
        return int(std::trunc(*portValue_));
    return defaultPort(protocol());
}

void TerminalConnectionViewModel::setUsername(const QString& value) {
    if (value == username_)
        return;
    username_ = value;
    notify("Username");
}

void TerminalConnectionViewModel::setSshKeyPath(const QString& value) {
    if (value == sshKeyPath_)
        return;
    sshKeyPath_ = value;
    notify("SshKeyPath");
    notify("SshKeyInitialDirectory");
}

QString TerminalConnectionViewModel::sshKeyInitialDirectory() const {
    const QString home = UserHome::directory();
    const QString trimmed = sshKeyPath_.trimmed();
    if (trimmed.isEmpty())
        return home;
    const QString expanded = UserHome::expand(trimmed, home);
    const qsizetype slash = expanded.lastIndexOf(QLatin1Char('/'));
    const QString directory =
        slash > 0 ? expanded.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    return directory.isEmpty() ? home : directory;
}

bool TerminalConnectionViewModel::accept() {
    const bool telnet = protocol() == TerminalProtocol::Telnet;
    const QString name = name_.trimmed();
    const QString host = host_.trimmed();
    const QString username = telnet ? QStringLiteral("") : username_.trimmed();
    const QString keyPath = telnet ? QStringLiteral("") : sshKeyPath_.trimmed();
    if (host.isEmpty() || !TerminalEndpoints::isSafe(host, username))
        return false;
    TerminalConnectionInfo info;
    info.name = name.isEmpty() ? host : name;
    info.host = host;
    info.port = port();
    info.username = username;
    info.protocol = protocol();
    info.sshKeyPath = keyPath;
    info.category = category();
    result_ = info;
    notify("Result");
    return true;
}

void TerminalConnectionViewModel::retranslate() {
    const int selected = selectedCategoryIndex_;
    rebuildLists();
    notify("ProtocolLabels");
    notify("CategoryOptions");
    selectedCategoryIndex_ = selected;
    notify("SelectedCategoryIndex");
}

} // namespace qb
