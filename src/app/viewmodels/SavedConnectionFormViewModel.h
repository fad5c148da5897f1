#pragma once

#include "core/configuration/SavedCategories.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// The fields that the connect dialog and the terminal dialog share, with their rules:
// the category list combined with the edited connection's own, a choice of two
// protocols in which the port follows the protocol only from the previous protocol's
// default (a port the user typed stays), and the host, user and key path with the key
// picker's start folder. Each dialog's model adds its protocol rule, its own fields and
// accept(). Every change is announced by property name. UI thread only.
class SavedConnectionFormViewModel : public QObject {
    Q_OBJECT

public:
    const QString& name() const { return name_; }
    void setName(const QString& value);
    const QStringList& categoryOptions() const { return categoryOptions_; }
    int selectedCategoryIndex() const { return selectedCategoryIndex_; }
    void setSelectedCategoryIndex(int value);
    // The selected category's name; empty for none or an index out of range.
    QString category() const;
    const QStringList& protocolLabels() const { return protocolLabels_; }
    int selectedProtocolIndex() const { return selectedProtocolIndex_; }
    void setSelectedProtocolIndex(int value);
    const QString& host() const { return host_; }
    void setHost(const QString& value);
    std::optional<double> portValue() const { return portValue_; }
    void setPortValue(std::optional<double> value);
    const QString& username() const { return username_; }
    void setUsername(const QString& value);
    const QString& sshKeyPath() const { return sshKeyPath_; }
    void setSshKeyPath(const QString& value);
    // Where the key picker starts: the key's folder ("~" expanded), else home.
    QString sshKeyInitialDirectory() const;

    // Re-texts the lists after a language change.
    virtual void retranslate();

Q_SIGNALS:
    // Every change, by property name ("Name", "SelectedProtocolIndex", "PortValue", ...),
    // followed by the names of the read-only properties it changes.
    void propertyChanged(const QString& name);

protected:
    // The catalog keys of the two protocols, in the order of the drop-down, and their
    // default ports; a new connection starts on the first.
    struct Protocols {
        const char* firstLabelKey;
        const char* secondLabelKey;
        int firstPort;
        int secondPort;
    };

    SavedConnectionFormViewModel(const Protocols& protocols, QObject* parent);

    // Fills the shared fields from the connection being edited (none for a new one)
    // while the model is still initialising; protocolIndex is its protocol's position.
    template <typename Connection>
    void fill(const std::optional<Connection>& connection, const QStringList& categories, int protocolIndex) {
        categories_ = SavedCategories::combine(categories, connection ? QStringList{connection->category}
                                                                      : QStringList{});
        rebuildLists();
        selectedCategoryIndex_ =
            connection ? 1 + SavedCategories::indexOf(categories_, connection->category) : 0;
        if (connection) {
            name_ = connection->name;
            host_ = connection->host;
            portValue_ = connection->port;
            username_ = connection->username;
            sshKeyPath_ = connection->sshKeyPath;
        }
        selectedProtocolIndex_ = protocolIndex;
        previousProtocolIndex_ = protocolIndex;
    }

    bool initialising() const { return initialising_; }
    void finishInitialising() { initialising_ = false; }
    // The default port of the selected protocol.
    int protocolDefaultPort() const { return protocolDefaultPort(selectedProtocolIndex_); }
    void notify(const char* name);

    // What a change of protocol (after construction) does to the other fields.
    virtual void applyProtocolRule() = 0;
    // Announces the read-only properties that follow the protocol.
    virtual void notifyProtocolDependents() = 0;

private:
    int protocolDefaultPort(int index) const {
        return index == 1 ? protocols_.secondPort : protocols_.firstPort;
    }
    void rebuildLists();

    Protocols protocols_;
    QStringList categories_;
    QStringList categoryOptions_;
    QStringList protocolLabels_;
    int selectedCategoryIndex_ = 0;
    int selectedProtocolIndex_ = 0;
    int previousProtocolIndex_ = 0;
    bool initialising_ = true;
    QString name_{QLatin1String("")};
    QString host_{QLatin1String("")};
    std::optional<double> portValue_;
    QString username_{QLatin1String("")};
    QString sshKeyPath_{QLatin1String("")};
};

} // namespace qb
