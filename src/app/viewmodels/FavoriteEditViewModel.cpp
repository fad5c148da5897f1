/*
 * Backs the form that adds or edits a favorite location. The constructor fills the fields from an
 * existing favorite if there is one, the setters signal real changes only, and accept validates
 * the fields and builds the result. A blank name is replaced by one derived from the path and
 * connection.
 */
#include "app/viewmodels/FavoriteEditViewModel.h"

#include "core/loc/Loc.h"

namespace qb {

FavoriteEditViewModel::FavoriteEditViewModel(QStringList savedConnectionNames,
                                             const std::optional<FavoriteLocation>& favorite, QObject* parent)
    : QObject(parent), connections_(std::move(savedConnectionNames)) {
    retranslate();
    if (favorite) {
        name_ = favorite->name;
        path_ = favorite->path;
        selectedTypeIndex_ = favorite->locationType == FavoriteLocationType::Ftp ? 1 : 0;
        // A connection that is no longer in the list, compared case-sensitively, stays unselected,
        // so accept reports ConnectionMissing until another is chosen.
        if (connections_.contains(favorite->connectionName, Qt::CaseSensitive))
            selectedConnection_ = favorite->connectionName;
    }
}

void FavoriteEditViewModel::retranslate() {
    typeLabels_ = {Loc::tr(QStringLiteral("favorite.type.local")), Loc::tr(QStringLiteral("favorite.type.ftp"))};
    Q_EMIT typeLabelsChanged();
}

void FavoriteEditViewModel::setName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    Q_EMIT nameChanged();
}

void FavoriteEditViewModel::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    Q_EMIT pathChanged();
}

void FavoriteEditViewModel::setSelectedTypeIndex(int index) {
    if (index == selectedTypeIndex_)
        return;
    selectedTypeIndex_ = index;
    Q_EMIT selectedTypeIndexChanged();
    Q_EMIT isFtpChanged();
}

void FavoriteEditViewModel::setSelectedConnection(const std::optional<QString>& connection) {
    if (connection == selectedConnection_)
        return;
    selectedConnection_ = connection;
    Q_EMIT selectedConnectionChanged();
}

// "/pub/files/" loses its trailing slash and yields "files", or "Web: files" for a remote
// connection named "Web". The path "/" would be stripped to nothing, so it is kept whole and names
// itself.
QString FavoriteEditViewModel::defaultName(const QString& path, bool remote, const QString& connection) {
    QString base = path;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        base = path;
    const QString leaf = base == QStringLiteral("/") ? path : base.section(QLatin1Char('/'), -1);
    if (remote && !connection.isEmpty())
        return connection + QStringLiteral(": ") + leaf;
    return leaf.isEmpty() ? path : leaf;
}

FavoriteEditViewModel::AcceptResult FavoriteEditViewModel::accept() {
    const QString path = path_.trimmed();
    if (path.isEmpty())
        return PathMissing;
    const bool remote = isFtp();
    // Stays empty for a local favorite, even if a connection is still selected from before the
    // type was switched.
    QString connection;
    if (remote) {
        connection = selectedConnection_.value_or(QString()).trimmed();
        if (connection.isEmpty())
            return ConnectionMissing;
    }
    QString name = name_.trimmed();
    if (name.isEmpty())
        name = defaultName(path, remote, connection);
    // Set only after all checks pass; a refused accept leaves any earlier result unchanged.
    result_ = FavoriteLocation{name, path, remote ? FavoriteLocationType::Ftp : FavoriteLocationType::Local, connection};
    return Accepted;
}

} // namespace qb
