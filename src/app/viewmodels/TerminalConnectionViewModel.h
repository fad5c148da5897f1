#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// The fields of the SSH / Telnet terminal dialog and their rules: the category list
// combined with the edited connection's own, the 22/23 port switch only from the
// previous protocol's default, Telnet clearing the user and key, and accept() through
// the same endpoint check that guards every launch, so no unsafe host or user is saved
// from here. The dialog's caller stores the result. UI thread only.
class TerminalConnectionViewModel final : public QObject {
    Q_OBJECT

public:
    explicit TerminalConnectionViewModel(
        const std::optional<TerminalConnectionInfo>& connection = std::nullopt,
        const QStringList& categories = {}, QObject* parent = nullptr);

    static int defaultPort(TerminalProtocol protocol) {
        return protocol == TerminalProtocol::Telnet ? 23 : 22;
    }

    const QString& name() const { return name_; }
    void setName(const QString& value);
    const QStringList& categoryOptions() const { return categoryOptions_; }
    int selectedCategoryIndex() const { return selectedCategoryIndex_; }
    void setSelectedCategoryIndex(int value);
    QString category() const;
    const QStringList& protocolLabels() const { return protocolLabels_; }
    int selectedProtocolIndex() const { return selectedProtocolIndex_; }
    void setSelectedProtocolIndex(int value);
    TerminalProtocol protocol() const {
        return selectedProtocolIndex_ == 1 ? TerminalProtocol::Telnet : TerminalProtocol::Ssh;
    }
    bool sshFieldsEnabled() const { return protocol() != TerminalProtocol::Telnet; }
    const QString& host() const { return host_; }
    void setHost(const QString& value);
    std::optional<double> portValue() const { return portValue_; }
    void setPortValue(std::optional<double> value);
    // The box's value when it is a port, else the selected protocol's default.
    int port() const;
    const QString& username() const { return username_; }
    void setUsername(const QString& value);
    const QString& sshKeyPath() const { return sshKeyPath_; }
    void setSshKeyPath(const QString& value);
    // Where the key picker starts: the key's folder ("~" expanded), else home.
    QString sshKeyInitialDirectory() const;
    const std::optional<TerminalConnectionInfo>& result() const { return result_; }

    // True when the result was built; false for an empty or refused host or user.
    bool accept();
    void retranslate();

Q_SIGNALS:
    // Every change, by property name ("Name", "SelectedProtocolIndex", "PortValue", ...),
    // followed by the names of the derived properties it changes.
    void propertyChanged(const QString& name);

private:
    void rebuildLists();
    void notify(const char* name);

    QStringList categories_;
    QStringList categoryOptions_;
    QStringList protocolLabels_;
    int selectedCategoryIndex_ = 0;
    int selectedProtocolIndex_ = 0;
    TerminalProtocol previousProtocol_ = TerminalProtocol::Ssh;
    bool constructing_ = true;
    QString name_{QLatin1String("")};
    QString host_{QLatin1String("")};
    std::optional<double> portValue_ = 22;
    QString username_{QLatin1String("")};
    QString sshKeyPath_{QLatin1String("")};
    std::optional<TerminalConnectionInfo> result_;
};

} // namespace qb
