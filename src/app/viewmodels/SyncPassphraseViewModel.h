#pragma once

#include <QObject>
#include <QString>

namespace qb {

// The password of a settings file: typed twice and at least eight UTF-16 code units
// long for saving, typed once for loading, where the error of the previous attempt
// shows until the first character. The caller sets the mode, file name, initial error
// and notice before showing it, and clears the texts once it took the answer.
// Every change raises propertyChanged with the property's name, then its dependants.
class SyncPassphraseViewModel final : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumLength = 8;

    explicit SyncPassphraseViewModel(QObject* parent = nullptr);
    ~SyncPassphraseViewModel() override;

    bool requiresConfirmation() const { return requiresConfirmation_; }
    void setRequiresConfirmation(bool value);
    const QString& fileName() const { return fileName_; }
    void setFileName(const QString& value);
    const QString& initialError() const { return initialError_; }
    void setInitialError(const QString& value);
    bool hasKeychainNotice() const { return hasKeychainNotice_; }
    void setHasKeychainNotice(bool value);

    const QString& passphrase() const { return passphrase_; }
    void setPassphrase(const QString& value);
    const QString& confirmation() const { return confirmation_; }
    void setConfirmation(const QString& value);
    bool showCharacters() const { return showCharacters_; }
    void setShowCharacters(bool value);

    QString title() const;
    QString prompt() const;
    QString hint() const;
    bool hasHint() const { return !hint().isEmpty(); }
    QString keychainNotice() const;
    QString errorText() const;
    bool hasError() const { return !errorText().isEmpty(); }
    bool canAccept() const;

    // Overwrites both texts and empties them (as far as QString lets us).
    void clearSecrets();
    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    void notify(const QString& name, const QStringList& dependants = {});

    bool requiresConfirmation_ = false;
    QString fileName_{QLatin1String("")};
    QString initialError_{QLatin1String("")};
    bool hasKeychainNotice_ = false;
    QString passphrase_{QLatin1String("")};
    QString confirmation_{QLatin1String("")};
    bool showCharacters_ = false;
};

} // namespace qb
