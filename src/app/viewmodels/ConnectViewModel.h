#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/SavedConnectionFormViewModel.h"
#include <optional>

namespace qb {

// The fields of the connect dialog and their rules: the shared ones of a saved
// connection's form, FTP or SFTP with the transport rule (SFTP: no TLS, passive on; FTP:
// no key), the 21/22 port, the password with its saved-password placeholder, the initial
// directory, TLS and passive mode. accept() builds the connection; the dialog's caller
// stores it and its password. UI thread only.
class ConnectViewModel final : public SavedConnectionFormViewModel {
    Q_OBJECT

public:
    explicit ConnectViewModel(const std::optional<FtpConnectionInfo>& connection = std::nullopt,
                              const QStringList& categories = {}, QObject* parent = nullptr);

    bool isSftp() const { return selectedProtocolIndex() == 1; }
    bool tlsEnabled() const { return !isSftp(); }
    bool passiveEnabled() const { return !isSftp(); }
    bool sshKeyEnabled() const { return isSftp(); }
    // The box's value when it is a port once its fraction is dropped, else the
    // protocol's default.
    int port() const;
    const QString& password() const { return password_; }
    void setPassword(const QString& value);
    QString passwordPlaceholder() const;
    const QString& initialPath() const { return initialPath_; }
    void setInitialPath(const QString& value);
    bool useTls() const { return useTls_; }
    void setUseTls(bool value);
    bool passiveMode() const { return passiveMode_; }
    void setPassiveMode(bool value);
    const std::optional<FtpConnectionInfo>& result() const { return result_; }

    // 0 when the result was built, 1 when the host is missing.
    int accept();
    void retranslate() override;

protected:
    void applyProtocolRule() override;
    void notifyProtocolDependents() override;

private:
    std::optional<FtpConnectionInfo> existing_;
    bool passwordEdited_ = false;
    QString password_{QLatin1String("")};
    QString initialPath_{QLatin1String("")};
    bool useTls_ = false;
    bool passiveMode_ = true;
    std::optional<FtpConnectionInfo> result_;
};

} // namespace qb
