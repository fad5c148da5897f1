#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// The fields of the connect dialog and their rules: the category list combined with the
// edited connection's own, FTP or SFTP with the transport rule (SFTP: no TLS, passive
// on; FTP: no key), the 21/22 port switch only from the previous protocol's default,
// and the saved-password placeholder. accept() builds the connection; the dialog's
// caller stores it and its password. UI thread only.
class ConnectViewModel final : public QObject {
    Q_OBJECT

public:
    explicit ConnectViewModel(const std::optional<FtpConnectionInfo>& connection = std::nullopt,
                              const QStringList& categories = {}, QObject* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(const QString& value);
    const QStringList& categoryOptions() const { return categoryOptions_; }
    int selectedCategoryIndex() const { return selectedCategoryIndex_; }
    void setSelectedCategoryIndex(int value);
    QString category() const;
    const QStringList& protocolLabels() const { return protocolLabels_; }
    int selectedProtocolIndex() const { return selectedProtocolIndex_; }
    void setSelectedProtocolIndex(int value);
    bool isSftp() const { return selectedProtocolIndex_ == 1; }
    bool tlsEnabled() const { return !isSftp(); }
    bool passiveEnabled() const { return !isSftp(); }
    bool sshKeyEnabled() const { return isSftp(); }
    const QString& host() const { return host_; }
    void setHost(const QString& value);
    std::optional<double> portValue() const { return portValue_; }
    void setPortValue(std::optional<double> value);
    int port() const;
    const QString& username() const { return username_; }
    void setUsername(const QString& value);
    const QString& password() const { return password_; }
    void setPassword(const QString& value);
    QString passwordPlaceholder() const;
    const QString& initialPath() const { return initialPath_; }
    void setInitialPath(const QString& value);
    const QString& sshKeyPath() const { return sshKeyPath_; }
    void setSshKeyPath(const QString& value);
    QString sshKeyInitialDirectory() const;
    bool useTls() const { return useTls_; }
    void setUseTls(bool value);
    bool passiveMode() const { return passiveMode_; }
    void setPassiveMode(bool value);
    const std::optional<FtpConnectionInfo>& result() const { return result_; }

    // 0 when the result was built, 1 when the host is missing.
    int accept();
    void retranslate();

Q_SIGNALS:
    // Every change, by property name ("Name", "SelectedProtocolIndex", "PortValue", ...),
    // followed by the names of the read-only properties it changes.
    void propertyChanged(const QString& name);

private:
    void applyTransportRule();
    void rebuildLists();
    void notify(const char* name);

    std::optional<FtpConnectionInfo> existing_;
    QStringList categories_;
    QStringList categoryOptions_;
    QStringList protocolLabels_;
    int selectedCategoryIndex_ = 0;
    int selectedProtocolIndex_ = 0;
    int previousProtocolIndex_ = 0;
    bool initialising_ = true;
    bool passwordEdited_ = false;
    QString name_{QLatin1String("")};
    QString host_{QLatin1String("")};
    std::optional<double> portValue_ = 21;
    QString username_{QLatin1String("")};
    QString password_{QLatin1String("")};
    QString initialPath_{QLatin1String("")};
    QString sshKeyPath_{QLatin1String("")};
    bool useTls_ = false;
    bool passiveMode_ = true;
    std::optional<FtpConnectionInfo> result_;
};

} // namespace qb
