/*
 * Holds the state of the password question: the setters ignore an unchanged value and store a new
 * one before they signal, and the texts are looked up anew on every read.
 */
#include "app/viewmodels/ArchivePasswordViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

ArchivePasswordViewModel::ArchivePasswordViewModel(QString archiveName, bool wrongPassword, QObject* parent)
    : QObject(parent), archiveName_(std::move(archiveName)), wrongPassword_(wrongPassword) {
    // Tests the member because the argument has been moved from; a name that is empty but not null
    // is accepted.
    if (archiveName_.isNull())
        throw ArgumentNullException(QStringLiteral("archiveName"));
}

void ArchivePasswordViewModel::setPassword(const QString& value) {
    // Null is turned into an empty text, so password() never returns a null string.
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    if (next == password_)
        return;
    password_ = next;
    Q_EMIT passwordChanged();
    // canAccept, errorText and hasError are computed from password_, so they are announced
    // together with it.
    Q_EMIT canAcceptChanged();
    Q_EMIT errorTextChanged();
    Q_EMIT hasErrorChanged();
}

void ArchivePasswordViewModel::setShowPassword(bool value) {
    if (value == showPassword_)
        return;
    showPassword_ = value;
    Q_EMIT showPasswordChanged();
}

QString ArchivePasswordViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.archive_password.title"));
}

QString ArchivePasswordViewModel::prompt() const {
    return Loc::tr(QStringLiteral("dialog.archive_password.prompt"),
                   {{QStringLiteral("name"), archiveName_}});
}

QString ArchivePasswordViewModel::errorText() const {
    if (!wrongPassword_ || !password_.isEmpty())
        return QString();
    return Loc::tr(QStringLiteral("dialog.archive_password.wrong"));
}

void ArchivePasswordViewModel::retranslate() {
    Q_EMIT titleChanged();
    Q_EMIT promptChanged();
    Q_EMIT errorTextChanged();
}

} // namespace qb
