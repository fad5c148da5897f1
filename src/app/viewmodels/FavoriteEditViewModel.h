/*
 * Declares the editable state of a favorite location: name, path, type and, for the remote type, a
 * saved connection. Views bind to the properties and their change signals, then call accept, and
 * read result once it returns Accepted.
 */
#pragma once

#include "core/configuration/FavoriteLocation.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace qb {

class FavoriteEditViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(int selectedTypeIndex READ selectedTypeIndex WRITE setSelectedTypeIndex NOTIFY selectedTypeIndexChanged)
    Q_PROPERTY(bool isFtp READ isFtp NOTIFY isFtpChanged)
    Q_PROPERTY(QStringList typeLabels READ typeLabels NOTIFY typeLabelsChanged)

public:
    // Tells the caller which field to ask for. The path is checked first, so PathMissing hides a
    // missing connection.
    enum AcceptResult { Accepted = 0, PathMissing = 1, ConnectionMissing = 2 };

    FavoriteEditViewModel(QStringList savedConnectionNames, const std::optional<FavoriteLocation>& favorite,
                          QObject* parent = nullptr);

    const QStringList& connections() const { return connections_; }
    const QStringList& typeLabels() const { return typeLabels_; }
    const QString& name() const { return name_; }
    void setName(const QString& name);
    const QString& path() const { return path_; }
    void setPath(const QString& path);
    int selectedTypeIndex() const { return selectedTypeIndex_; }
    void setSelectedTypeIndex(int index);
    // Index 1 must match the second entry of typeLabels, which retranslate fills in the order
    // local, ftp.
    bool isFtp() const { return selectedTypeIndex_ == 1; }
    const std::optional<QString>& selectedConnection() const { return selectedConnection_; }
    // Takes a value without checking it against connections(); only the constructor makes that
    // check.
    void setSelectedConnection(const std::optional<QString>& connection);
    const std::optional<FavoriteLocation>& result() const { return result_; }

    AcceptResult accept();
    void retranslate();

    static QString defaultName(const QString& path, bool remote, const QString& connection);

Q_SIGNALS:
    void nameChanged();
    void pathChanged();
    void selectedTypeIndexChanged();
    void isFtpChanged();
    void selectedConnectionChanged();
    void typeLabelsChanged();

private:
    QStringList connections_;
    QStringList typeLabels_;
    QString name_;
    QString path_;
    int selectedTypeIndex_ = 0;
    std::optional<QString> selectedConnection_;
    // Empty until accept first succeeds. Later edits do not alter it; another successful accept
    // replaces it.
    std::optional<FavoriteLocation> result_;
};

} // namespace qb
