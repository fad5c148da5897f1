/*
 * Backs a password prompt with two modes, chosen by requiresConfirmation_: saving, with a repeated
 * password and a minimum length, and loading, with a single entry. Error text and acceptance are
 * computed from the typed texts on each call, so each setter announces the properties that depend
 * on its field. Secrets are overwritten whenever they are replaced, cleared or destroyed with the
 * object.
 */
#include "app/viewmodels/SyncPassphraseViewModel.h"

#include "core/loc/Loc.h"
#include "core/sync/SecretBytes.h"

#include <QStringList>

namespace qb {

namespace {

// Stored texts are kept non-null. Qt treats null and empty strings as equal in a comparison, so
// going from one to the other raises no signal.
QString orEmpty(const QString& value) {
    return value.isNull() ? QString(QLatin1String("")) : value;
}

// Overwrites the characters before the text is let go; a copy elsewhere (the password
// box's own buffer, the caller's answer) is its owner's to clear.
void wipe(QString& text) {
    SecretBytes::wipe(text);
    text = QString(QLatin1String(""));
}

// Shared by both password setters and clearSecrets, since either text can change the error and
// whether the answer is acceptable.
const QStringList& typedDependants() {
    static const QStringList names{QStringLiteral("CanAccept"), QStringLiteral("ErrorText"),
                                   QStringLiteral("HasError")};
    return names;
}

} // namespace

SyncPassphraseViewModel::SyncPassphraseViewModel(QObject* parent) : QObject(parent) {}

SyncPassphraseViewModel::~SyncPassphraseViewModel() {
    // Covers the case where the owner drops the model without calling clearSecrets first.
    wipe(passphrase_);
    wipe(confirmation_);
}

void SyncPassphraseViewModel::notify(const QString& name, const QStringList& dependants) {
    // Callers store the new value before they call this, so a slot that reads a property back sees
    // the current state.
    Q_EMIT propertyChanged(name);
    for (const QString& dependant : dependants)
        Q_EMIT propertyChanged(dependant);
}

void SyncPassphraseViewModel::setRequiresConfirmation(bool value) {
    if (value == requiresConfirmation_)
        return;
    requiresConfirmation_ = value;
    // The mode selects the prompt, the hint and the rules of errorText and canAccept, so all of
    // these are announced. A new property that branches on the mode belongs in this list too.
    notify(QStringLiteral("RequiresConfirmation"),
           {QStringLiteral("Prompt"), QStringLiteral("Hint"), QStringLiteral("HasHint"),
            QStringLiteral("CanAccept"), QStringLiteral("ErrorText"), QStringLiteral("HasError")});
}

void SyncPassphraseViewModel::setFileName(const QString& value) {
    if (orEmpty(value) == fileName_)
        return;
    fileName_ = orEmpty(value);
    notify(QStringLiteral("FileName"), {QStringLiteral("Prompt")});
}

void SyncPassphraseViewModel::setInitialError(const QString& value) {
    if (orEmpty(value) == initialError_)
        return;
    initialError_ = orEmpty(value);
    notify(QStringLiteral("InitialError"), {QStringLiteral("ErrorText"), QStringLiteral("HasError")});
}

void SyncPassphraseViewModel::setHasKeychainNotice(bool value) {
    if (value == hasKeychainNotice_)
        return;
    hasKeychainNotice_ = value;
    notify(QStringLiteral("HasKeychainNotice"), {QStringLiteral("KeychainNotice")});
}

void SyncPassphraseViewModel::setPassphrase(const QString& value) {
    // Returning early also covers a caller that passes the reference from passphrase() back in:
    // the wipe below would otherwise destroy the value before it is stored.
    if (orEmpty(value) == passphrase_)
        return;
    // Wipe before assigning: a plain assignment would release the old buffer with its characters
    // still in it.
    wipe(passphrase_);
    passphrase_ = orEmpty(value);
    notify(QStringLiteral("Passphrase"), typedDependants());
}

void SyncPassphraseViewModel::setConfirmation(const QString& value) {
    if (orEmpty(value) == confirmation_)
        return;
    wipe(confirmation_);
    confirmation_ = orEmpty(value);
    notify(QStringLiteral("Confirmation"), typedDependants());
}

void SyncPassphraseViewModel::setShowCharacters(bool value) {
    if (value == showCharacters_)
        return;
    showCharacters_ = value;
    notify(QStringLiteral("ShowCharacters"));
}

QString SyncPassphraseViewModel::title() const {
    return Loc::tr(QStringLiteral("sync.password.title"));
}

QString SyncPassphraseViewModel::prompt() const {
    return Loc::tr(requiresConfirmation_ ? QStringLiteral("sync.password.export_prompt")
                                         : QStringLiteral("sync.password.import_prompt"),
                   {{QStringLiteral("file"), fileName_}});
}

QString SyncPassphraseViewModel::hint() const {
    if (!requiresConfirmation_)
        return QString(QLatin1String(""));
    return Loc::tr(QStringLiteral("sync.password.export_hint"), {{QStringLiteral("count"), minimumLength}});
}

QString SyncPassphraseViewModel::keychainNotice() const {
    if (!hasKeychainNotice_)
        return QString(QLatin1String(""));
    return Loc::tr(QStringLiteral("sync.password.keychain_notice"));
}

QString SyncPassphraseViewModel::errorText() const {
    // When loading, the previous attempt's error shows only while the field is empty; the first
    // typed character hides it, and emptying the field brings it back.
    if (!requiresConfirmation_)
        return passphrase_.isEmpty() ? initialError_ : QString(QLatin1String(""));
    const qsizetype length = passphrase_.size();
    // An empty field is no error yet, so only lengths 1 to 7 are reported as too short.
    if (length >= 1 && length < minimumLength)
        return Loc::tr(QStringLiteral("sync.password.too_short"), {{QStringLiteral("count"), minimumLength}});
    // A mismatch is reported only once the repetition is at least as long as the password. With 8
    // characters in the first field, 5 in the second stay quiet even if they differ, while 8 that
    // differ raise the error. canAccept is false throughout.
    if (!confirmation_.isEmpty() && confirmation_.size() >= length && confirmation_ != passphrase_)
        return Loc::tr(QStringLiteral("sync.password.mismatch"));
    return QString(QLatin1String(""));
}

bool SyncPassphraseViewModel::canAccept() const {
    // When loading, any non-empty password will do; the minimum length and the repetition apply to
    // saving only.
    if (!requiresConfirmation_)
        return !passphrase_.isEmpty();
    return passphrase_.size() >= minimumLength && confirmation_ == passphrase_;
}

void SyncPassphraseViewModel::clearSecrets() {
    // Must be read before the wipes, which empty both texts. It keeps a second call from raising
    // signals for nothing.
    const bool had = !passphrase_.isEmpty() || !confirmation_.isEmpty();
    wipe(passphrase_);
    wipe(confirmation_);
    if (had) {
        notify(QStringLiteral("Passphrase"), typedDependants());
        // The dependants were already announced with the passphrase, and both fields were empty by
        // then, so they are not repeated here.
        notify(QStringLiteral("Confirmation"));
    }
}

void SyncPassphraseViewModel::retranslate() {
    for (const char* name : {"Title", "Prompt", "Hint", "ErrorText", "KeychainNotice"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

} // namespace qb
