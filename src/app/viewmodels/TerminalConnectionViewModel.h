#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/SavedConnectionFormViewModel.h"
#include <optional>

namespace qb {

// The fields of the SSH / Telnet terminal dialog and their rules: the shared ones of a
// saved connection's form, the 22/23 port, Telnet clearing the user and key, and
// accept() through the same endpoint check that guards every launch, so no unsafe host
// or user is saved from here. The dialog's caller stores the result. UI thread only.
class TerminalConnectionViewModel final : public SavedConnectionFormViewModel {
    Q_OBJECT

public:
    explicit TerminalConnectionViewModel(
        const std::optional<TerminalConnectionInfo>& connection = std::nullopt,
        const QStringList& categories = {}, QObject* parent = nullptr);

    static int defaultPort(TerminalProtocol protocol) {
        return protocol == TerminalProtocol::Telnet ? 23 : 22;
    }

    TerminalProtocol protocol() const {
        return selectedProtocolIndex() == 1 ? TerminalProtocol::Telnet : TerminalProtocol::Ssh;
    }
    bool sshFieldsEnabled() const { return protocol() != TerminalProtocol::Telnet; }
    // The box's value when it is a port, else the selected protocol's default.
    int port() const;
    const std::optional<TerminalConnectionInfo>& result() const { return result_; }

    // True when the result was built; false for an empty or refused host or user.
    bool accept();
    // Also announces the kept category choice for the refilled drop-down.
    void retranslate() override;

protected:
    void applyProtocolRule() override;
    void notifyProtocolDependents() override;

private:
    std::optional<TerminalConnectionInfo> result_;
};

} // namespace qb
