/*
 * Holds the form logic for one terminal connection, from prefilled fields to a finished record.
 * The constructor fills the fields, applies the Telnet rule and then ends the base class's
 * initialising. accept() trims and checks the input, and result_ changes there and nowhere else.
 */
#include "app/viewmodels/TerminalConnectionViewModel.h"

#include <cmath>

namespace qb {

TerminalConnectionViewModel::TerminalConnectionViewModel(
    const std::optional<TerminalConnectionInfo>& connection, const QStringList& categories, QObject* parent)
    : SavedConnectionFormViewModel({"terminal.protocol.ssh", "terminal.protocol.telnet",
                                    defaultPort(TerminalProtocol::Ssh),
                                    defaultPort(TerminalProtocol::Telnet)},
                                   parent) {
    // Filling comes before applyProtocolRule(), so a user or key saved with a Telnet connection is
    // cleared again. Without a connection the index is 0, SSH.
    fill(connection, categories, connection && connection->protocol == TerminalProtocol::Telnet ? 1 : 0);
    applyProtocolRule();
    finishInitialising();
}

void TerminalConnectionViewModel::applyProtocolRule() {
    if (protocol() == TerminalProtocol::Telnet) {
        setUsername(QStringLiteral(""));
        setSshKeyPath(QStringLiteral(""));
    }
}

void TerminalConnectionViewModel::notifyProtocolDependents() {
    notify("SshFieldsEnabled");
}

int TerminalConnectionViewModel::port() const {
    const std::optional<double> value = portValue();
    // The range is tested before truncation: 22.9 gives 22, while 0.5 and 65535.5 fall back to the
    // default port.
    if (value && *value >= 1 && *value <= 65535)
        return int(std::trunc(*value));
    return protocolDefaultPort();
}

bool TerminalConnectionViewModel::accept() {
    const bool telnet = protocol() == TerminalProtocol::Telnet;
    const QString name = this->name().trimmed();
    const QString host = this->host().trimmed();
    const QString username = telnet ? QStringLiteral("") : this->username().trimmed();
    const QString keyPath = telnet ? QStringLiteral("") : sshKeyPath().trimmed();
    // Leaves before result_ is touched, so a refused attempt keeps an earlier result.
    if (host.isEmpty() || !TerminalEndpoints::isSafe(host, username))
        return false;
    TerminalConnectionInfo info;
    // A blank name takes the trimmed host.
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
    SavedConnectionFormViewModel::retranslate();
    // The refilled drop-down takes the kept choice again.
    notify("SelectedCategoryIndex");
}

} // namespace qb
