#include "app/viewmodels/ConnectViewModel.h"

#include "core/configuration/SavedCategories.h"
#include "core/configuration/UserHome.h"
#include "core/loc/Loc.h"

#include <QFileInfo>
#include <cmath>

namespace qb {

namespace {

int defaultPort(bool sftp) {
    return sftp ? 22 : 21;
}

} // namespace

ConnectViewModel::ConnectViewModel(const std::optional<FtpConnectionInfo>& connection,
                                   const QStringList& categories, QObject* parent)
    : QObject(parent), existing_(connection) {
    initialising_ = true;
    categories_ =
        SavedCategories::combine(categories, connection ? QStringList{connection->category} : QStringList{});
    rebuildLists();
    selectedCategoryIndex_ = connection ? 1 + SavedCategories::indexOf(categories_, connection->category) : 0;
    if (connection) {
        name_ = connection->name;
        host_ = connection->host;
        portValue_ = connection->port;
        username_ = connection->username;
        initialPath_ = connection->initialPath;
        sshKeyPath_ = connection->sshKeyPath;
        if (connection->passwordLoaded)
            password_ = connection->password;
        useTls_ = connection->isSftp() ? false : connection->useTls;
        passiveMode_ = connection->isSftp() ? true : connection->passiveMode;
    }
    selectedProtocolIndex_ = connection && connection->isSftp() ? 1 : 0;
    previousProtocolIndex_ = selectedProtocolIndex_;
    applyTransportRule();
    initialising_ = false;
}

void ConnectViewModel::notify(const char* name) {
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void ConnectViewModel::rebuildLists() {
    categoryOptions_ = QStringList{Loc::tr(QStringLiteral("dialog.category.none"))} + categories_;
    protocolLabels_ = QStringList{Loc::tr(QStringLiteral("ftp.protocol.ftp")),
                                  Loc::tr(QStringLiteral("ftp.protocol.sftp"))};
}

void ConnectViewModel::setName(const QString& value) {
    if (value == name_)
        return;
    name_ = value;
    notify("Name");
}

void ConnectViewModel::setSelectedCategoryIndex(int value) {
    if (value == selectedCategoryIndex_)
        return;
    selectedCategoryIndex_ = value;
    notify("SelectedCategoryIndex");
    notify("Category");
}

QString ConnectViewModel::category() const {
    if (selectedCategoryIndex_ <= 0 || selectedCategoryIndex_ > categories_.size())
        return QStringLiteral("");
    return categories_.at(selectedCategoryIndex_ - 1);
}

void ConnectViewModel::setSelectedProtocolIndex(int value) {
    if (value == selectedProtocolIndex_)
        return;
    selectedProtocolIndex_ = value;
    if (!initialising_) {
        const bool wasSftp = previousProtocolIndex_ == 1;
        if (portValue_ && *portValue_ == defaultPort(wasSftp) && wasSftp != isSftp()) {
            portValue_ = defaultPort(isSftp());
            notify("PortValue");
            notify("Port");
        }
        previousProtocolIndex_ = selectedProtocolIndex_;
        applyTransportRule();
    }
    notify("SelectedProtocolIndex");
    notify("IsSftp");
    notify("TlsEnabled");
    notify("PassiveEnabled");
    notify("SshKeyEnabled");
}

void ConnectViewModel::applyTransportRule() {
    if (isSftp()) {
        setUseTls(false);
        setPassiveMode(true);
    } else {
        setSshKeyPath(QStringLiteral(""));
    }
}

void ConnectViewModel::setHost(const QString& value) {
    if (value == host_)
        return;
    host_ = value;
    notify("Host");
}

void ConnectViewModel::setPortValue(std::optional<double> value) {
    if (value == portValue_)
        return;
    portValue_ = value;
    notify("PortValue");
    notify("Port");
}

int ConnectViewModel::port() const {
    if (portValue_ && *portValue_ >= 1 && *portValue_ < 65536) {
        const int whole = int(std::trunc(*portValue_));
        if (whole >= 1 && whole <= 65535)
            return whole;
    }
    return defaultPort(isSftp());
}

void ConnectViewModel::setUsername(const QString& value) {
    if (value == username_)
        return;
    username_ = value;
    notify("Username");
}

void ConnectViewModel::setPassword(const QString& value) {
    if (value == password_)
        return;
    password_ = value;
    if (!initialising_)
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

void ConnectViewModel::setSshKeyPath(const QString& value) {
    if (value == sshKeyPath_)
        return;
    sshKeyPath_ = value;
    notify("SshKeyPath");
    notify("SshKeyInitialDirectory");
}

QString ConnectViewModel::sshKeyInitialDirectory() const {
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

int ConnectViewModel::accept() {
    const QString name = name_.trimmed();
    const QString host = host_.trimmed();
    if (host.isEmpty())
        return 1;
    FtpConnectionInfo info;
    info.name = name.isEmpty() ? host : name;
    info.host = host;
    info.port = port();
    info.username = username_;
    info.password = password_;
    info.protocol = isSftp() ? ConnectionProtocol::Sftp : ConnectionProtocol::Ftp;
    info.useTls = isSftp() ? false : useTls_;
    info.passiveMode = isSftp() ? true : passiveMode_;
    info.initialPath = FtpConnectionInfo::normalizeInitialPath(TomlValue(initialPath_));
    info.sshKeyPath =
        isSftp() ? FtpConnectionInfo::normalizeSshKeyPath(TomlValue(sshKeyPath_)) : QStringLiteral("");
    info.category = category();
    info.passwordLoaded = !existing_ || existing_->passwordLoaded || passwordEdited_ || !password_.isEmpty();
    result_ = info;
    notify("Result");
    return 0;
}

void ConnectViewModel::retranslate() {
    rebuildLists();
    notify("ProtocolLabels");
    notify("CategoryOptions");
    notify("PasswordPlaceholder");
}

} // namespace qb
