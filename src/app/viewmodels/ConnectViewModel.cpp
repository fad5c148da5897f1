/*
 * Adds the FTP and SFTP rules to a saved-connection form. The constructor loads an existing
 * connection, or starts a new one, and fits the fields to the protocol. Setters announce changes
 * by property name, and accept() turns the fields into result_. A stored password that was not
 * loaded stays marked as such until the user edits it.
 */
#include "app/viewmodels/ConnectViewModel.h"

#include "core/loc/Loc.h"

#include <cmath>

namespace qb {

ConnectViewModel::ConnectViewModel(const std::optional<FtpConnectionInfo>& connection,
                                   const QStringList& categories, QObject* parent)
    : SavedConnectionFormViewModel({"ftp.protocol.ftp", "ftp.protocol.sftp", 21, 22}, parent),
      existing_(connection) {
    fill(connection, categories, connection && connection->isSftp() ? 1 : 0);
    if (connection) {
        initialPath_ = connection->initialPath;
        // Written directly, not through setPassword(), so loading does not count as an edit.
        if (connection->passwordLoaded)
            password_ = connection->password;
        useTls_ = connection->isSftp() ? false : connection->useTls;
        passiveMode_ = connection->isSftp() ? true : connection->passiveMode;
    }
    applyProtocolRule();
    finishInitialising();
}

// SFTP forces TLS off and passive mode on; FTP drops the key path. Values overwritten here do not
// return when the protocol is switched back.
void ConnectViewModel::applyProtocolRule() {
    if (isSftp()) {
        setUseTls(false);
        setPassiveMode(true);
    } else {
        setSshKeyPath(QStringLiteral(""));
    }
}

void ConnectViewModel::notifyProtocolDependents() {
    notify("IsSftp");
    notify("TlsEnabled");
    notify("PassiveEnabled");
    notify("SshKeyEnabled");
}

int ConnectViewModel::port() const {
    const std::optional<double> value = portValue();
    // The range is tested before the cast, since an int cannot hold every double. 21.9 gives 21
    // and 65535.5 gives 65535, while 0.5 gives the protocol's default.
    if (value && *value >= 1 && *value < 65536) {
        const int whole = int(std::trunc(*value));
        if (whole >= 1 && whole <= 65535)
            return whole;
    }
    return protocolDefaultPort();
}

void ConnectViewModel::setPassword(const QString& value) {
    if (value == password_)
        return;
    password_ = value;
    if (!initialising())
        passwordEdited_ = true;
    notify("Password");
    notify("PasswordPlaceholder");
}

QString ConnectViewModel::passwordPlaceholder() const {
    if (existing_ && !existing_->passwordLoaded && !passwordEdited_ && password_.isEmpty())
        return Loc::tr(QStringLiteral("ftp.dialog.password_placeholder_saved"));
    return QStringLiteral("");
}

void ConnectViewModel::setInitialPath(const QString& value) {
    if (value == initialPath_)
        return;
    initialPath_ = value;
    notify("InitialPath");
}

void ConnectViewModel::setUseTls(bool value) {
    if (value == useTls_)
        return;
    useTls_ = value;
    notify("UseTls");
}

void ConnectViewModel::setPassiveMode(bool value) {
    if (value == passiveMode_)
        return;
    passiveMode_ = value;
    notify("PassiveMode");
}

// Returns 1 without touching result_ when the host is blank, and 0 once the result is stored.
int ConnectViewModel::accept() {
    const QString name = this->name().trimmed();
    const QString host = this->host().trimmed();
    if (host.isEmpty())
        return 1;
    FtpConnectionInfo info;
    info.name = name.isEmpty() ? host : name;
    info.host = host;
    info.port = port();
    info.username = username();
    info.password = password_;
    info.protocol = isSftp() ? ConnectionProtocol::Sftp : ConnectionProtocol::Ftp;
    info.useTls = isSftp() ? false : useTls_;
    info.passiveMode = isSftp() ? true : passiveMode_;
    info.initialPath = FtpConnectionInfo::normalizeInitialPath(TomlValue(initialPath_));
    info.sshKeyPath =
        isSftp() ? FtpConnectionInfo::normalizeSshKeyPath(TomlValue(sshKeyPath())) : QStringLiteral("");
    info.category = category();
    // False only for an existing connection whose password was not loaded, not edited and is
    // empty. Typing and erasing counts as an edit, so the empty password is then meant.
    info.passwordLoaded = !existing_ || existing_->passwordLoaded || passwordEdited_ || !password_.isEmpty();
    result_ = info;
    notify("Result");
    return 0;
}

void ConnectViewModel::retranslate() {
    SavedConnectionFormViewModel::retranslate();
    notify("PasswordPlaceholder");
}

} // namespace qb
