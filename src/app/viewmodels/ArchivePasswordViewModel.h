#pragma once

#include <QObject>
#include <QString>

namespace qb {

// The question for the password of an encrypted zip: the prompt naming the archive,
// the typed password, whether it shows in clear, and the refusal notice after a wrong
// answer, which disappears while something is typed. The password stays in this
// model only until the asking code has taken it; nothing here writes it anywhere.
class ArchivePasswordViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool showPassword READ showPassword WRITE setShowPassword NOTIFY showPasswordChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString prompt READ prompt NOTIFY promptChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY canAcceptChanged)

public:
    // A null archive name is an argument error naming "archiveName".
    ArchivePasswordViewModel(QString archiveName, bool wrongPassword, QObject* parent = nullptr);

    const QString& archiveName() const { return archiveName_; }
    bool wrongPassword() const { return wrongPassword_; }
    const QString& password() const { return password_; }
    void setPassword(const QString& value);
    bool showPassword() const { return showPassword_; }
    void setShowPassword(bool value);
    QString title() const;
    QString prompt() const;
    QString errorText() const;
    bool hasError() const { return !errorText().isEmpty(); }
    bool canAccept() const { return !password_.isEmpty(); }

    // Re-reads the texts after a language change.
    void retranslate();

Q_SIGNALS:
    void passwordChanged();
    void showPasswordChanged();
    void titleChanged();
    void promptChanged();
    void errorTextChanged();
    void hasErrorChanged();
    void canAcceptChanged();

private:
    QString archiveName_;
    bool wrongPassword_;
    QString password_{QLatin1String("")};
    bool showPassword_ = false;
};

} // namespace qb
