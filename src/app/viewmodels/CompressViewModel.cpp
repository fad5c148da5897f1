/*
 * Carries out the rules of a dialog that creates an archive: the chosen format drives the target
 * name, the offered levels and whether encryption applies. A setter ignores an unchanged value,
 * stores a new one, then calls notify for the property and for values computed from it. A format
 * change runs through applyFormatChange, which renames the target, reloads the levels and switches
 * encryption off for anything but zip. While label lists are rebuilt, suppressed_ keeps index
 * writes coming back from listeners from counting as user choices. At the end options() gathers
 * level, method and password.
 */
#include "app/viewmodels/CompressViewModel.h"

#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/loc/Loc.h"

#include <QMetaObject>

namespace qb {

namespace {

// The order gives selectedEncryptionIndex_ its meaning: encryptionMethod() maps index 1 to
// ZipCrypto and any other value to Aes256, so a reordering here has to be matched there.
const QList<ArchiveEncryption>& encryptionMethods() {
    static const QList<ArchiveEncryption> methods{ArchiveEncryption::Aes256, ArchiveEncryption::ZipCrypto};
    return methods;
}

// Extensions are ASCII; only ASCII letters compare without case, so "ı" never meets "i".
bool endsWithAsciiIgnoringCase(const QString& text, const QString& suffix) {
    // A longer suffix cannot match, and going on would make offset negative.
    if (suffix.size() > text.size())
        return false;
    // For "Photos.ZIP" and ".zip" the offset is 10 - 4 = 6, so the comparison starts at the dot.
    const qsizetype offset = text.size() - suffix.size();
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        char16_t a = text.at(offset + i).unicode();
        char16_t b = suffix.at(i).unicode();
        if (a >= u'A' && a <= u'Z')
            a = char16_t(a + 32);
        if (b >= u'A' && b <= u'Z')
            b = char16_t(b + 32);
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

CompressViewModel::CompressViewModel(const QString& defaultName, QObject* parent) : QObject(parent) {
    // Null and blank differ: a null string throws, while an empty or all-space one goes on to the
    // translated default below.
    if (defaultName.isNull())
        throw ArgumentNullException(QStringLiteral("defaultName"));
    baseName_ = defaultName.trimmed();
    if (baseName_.isEmpty())
        baseName_ = Loc::tr(QStringLiteral("dialog.compress.default_name"));
    rebuildFormatLabels();
    selectedFormatIndex_ = 0;
    targetName_ = baseName_ + ArchiveFormats::extensionFor(ArchiveFormats::creatable().first());
    // The levels have to be loaded before the next two steps: the labels are built from
    // offeredLevels_, and effectiveLevel() searches it.
    offeredLevels_ = ArchiveFormats::levelsFor(archiveFormat());
    rebuildLevelLabels();
    selectedLevelIndex_ = int(offeredLevels_.indexOf(effectiveLevel()));
    rebuildEncryptionLabels();
}

// Calls the signal by name at run time: "password" becomes "passwordChanged", which must be a
// signal without parameters. A misspelt name still compiles, but then only propertyChanged goes
// out. The direct connection makes the first signal finish before the second is emitted.
void CompressViewModel::notify(const char* propertyName) {
    const QByteArray signal = QByteArray(propertyName) + "Changed";
    QMetaObject::invokeMethod(this, signal.constData(), Qt::DirectConnection);
    Q_EMIT propertyChanged(QString::fromLatin1(propertyName));
}

void CompressViewModel::notifyPasswordState() {
    notify("canAccept");
    notify("passwordError");
    notify("hasPasswordError");
}

// --- Format, levels and name ----------------------------------------------------------------

ArchiveFormat CompressViewModel::archiveFormat() const {
    const QList<ArchiveFormat>& formats = ArchiveFormats::creatable();
    if (selectedFormatIndex_ >= 0 && selectedFormatIndex_ < formats.size())
        return formats.at(selectedFormatIndex_);
    return formats.first();
}

void CompressViewModel::setSelectedFormatIndex(int index) {
    if (index == selectedFormatIndex_)
        return;
    // Stored even while suppressed; retranslate() puts its saved index back afterwards, so such a
    // write does not last.
    selectedFormatIndex_ = index;
    if (suppressed_)
        return;
    if (index >= 0)
        applyFormatChange();
    else
        notify("selectedFormatIndex");
}

// Cuts at most one ending, the first match in list order. A name whose ending belongs to no
// creatable format comes back whole, and the new extension is then appended to it.
QString CompressViewModel::stemOf(const QString& name) const {
    for (const ArchiveFormat& format : ArchiveFormats::creatable()) {
        for (const QString& extension : format.extensions) {
            if (endsWithAsciiIgnoringCase(name, extension))
                return name.left(name.size() - extension.size());
        }
    }
    return name;
}

void CompressViewModel::applyFormatChange() {
    QString stem = stemOf(targetName_.trimmed());
    // The name was blank or nothing but an extension; the name the dialog started with takes its
    // place.
    if (stem.isEmpty())
        stem = baseName_;
    setTargetName(stem + ArchiveFormats::extensionFor(archiveFormat()));
    refreshLevels();
    // The choice is really cleared, not just hidden: going back to zip leaves encryption off,
    // while password and confirmation keep their text.
    if (!archiveFormat().isZip())
        setEncryptionEnabled(false);
    notify("canEncrypt");
    notify("showsEncryptionNote");
    notify("isEncrypting");
    notifyPasswordState();
    // Sent last, so that a listener reacting to the index already finds name, levels and
    // encryption settled.
    notify("selectedFormatIndex");
}

// Tries the preferred level, then Normal, then the first one offered. It leaves preferredLevel_
// alone, so a pick that one format lacks comes back with the next format that offers it. For an
// empty list it returns Normal, and the callers' indexOf gives -1.
ArchiveCompressionLevel CompressViewModel::effectiveLevel() const {
    if (offeredLevels_.contains(preferredLevel_))
        return preferredLevel_;
    if (offeredLevels_.contains(ArchiveCompressionLevel::Normal))
        return ArchiveCompressionLevel::Normal;
    return offeredLevels_.isEmpty() ? ArchiveCompressionLevel::Normal : offeredLevels_.first();
}

void CompressViewModel::refreshLevels() {
    offeredLevels_ = ArchiveFormats::levelsFor(archiveFormat());
    // New labels may make a bound list write an index back, and without the flag that write would
    // overwrite preferredLevel_. The flag is a plain bool, so such sections must not be nested:
    // the inner one would clear it early.
    suppressed_ = true;
    try {
        rebuildLevelLabels();
        selectedLevelIndex_ = int(offeredLevels_.indexOf(effectiveLevel()));
    } catch (...) {
        // Left set, the flag would keep the index setters silent from then on.
        suppressed_ = false;
        throw;
    }
    suppressed_ = false;
    notify("selectedLevelIndex");
    notify("canChooseLevel");
}

void CompressViewModel::setSelectedLevelIndex(int index) {
    if (index == selectedLevelIndex_)
        return;
    selectedLevelIndex_ = index;
    // A cleared selection is stored, but neither remembered as the preference nor announced.
    if (suppressed_ || index < 0)
        return;
    if (index < offeredLevels_.size())
        preferredLevel_ = offeredLevels_.at(index);
    notify("selectedLevelIndex");
}

ArchiveCompressionLevel CompressViewModel::compressionLevel() const {
    if (selectedLevelIndex_ >= 0 && selectedLevelIndex_ < offeredLevels_.size())
        return offeredLevels_.at(selectedLevelIndex_);
    return effectiveLevel();
}

void CompressViewModel::setTargetName(const QString& value) {
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    if (next == targetName_)
        return;
    targetName_ = next;
    notify("targetName");
}

void CompressViewModel::setCanSeparate(bool value) {
    if (value == canSeparate_)
        return;
    canSeparate_ = value;
    notify("canSeparate");
}

void CompressViewModel::setSeparateArchives(bool value) {
    if (value == separateArchives_)
        return;
    separateArchives_ = value;
    notify("separateArchives");
    notify("isTargetNameEnabled");
}

// --- Encryption and password ------------------------------------------------------------------

void CompressViewModel::setEncryptionEnabled(bool value) {
    if (value == encryptionEnabled_)
        return;
    encryptionEnabled_ = value;
    notify("encryptionEnabled");
    notify("isEncrypting");
    notifyPasswordState();
}

ArchiveEncryption CompressViewModel::encryptionMethod() const {
    return selectedEncryptionIndex_ == 1 ? ArchiveEncryption::ZipCrypto : ArchiveEncryption::Aes256;
}

void CompressViewModel::setSelectedEncryptionIndex(int index) {
    if (index == selectedEncryptionIndex_)
        return;
    selectedEncryptionIndex_ = index;
    if (suppressed_)
        return;
    notify("selectedEncryptionIndex");
    notify("encryptionMethod");
    notify("encryptionHint");
    // The method alone can change the verdict: a password with non-ASCII characters passes for
    // Aes256 and is refused for ZipCrypto.
    notifyPasswordState();
}

QString CompressViewModel::encryptionHint() const {
    return Loc::tr(encryptionMethod() == ArchiveEncryption::ZipCrypto
                       ? QStringLiteral("dialog.compress.zipcrypto_hint")
                       : QStringLiteral("dialog.compress.aes_hint"));
}

void CompressViewModel::setPassword(const QString& value) {
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    if (next == password_)
        return;
    password_ = next;
    notify("password");
    notifyPasswordState();
}

void CompressViewModel::setConfirmation(const QString& value) {
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    if (next == confirmation_)
        return;
    confirmation_ = next;
    notify("confirmation");
    notifyPasswordState();
}

void CompressViewModel::setShowPassword(bool value) {
    if (value == showPassword_)
        return;
    showPassword_ = value;
    notify("showPassword");
}

bool CompressViewModel::hasNonAsciiZipCryptoPassword() const {
    return encryptionMethod() == ArchiveEncryption::ZipCrypto && !ArchiveOptions::isAsciiPassword(password_);
}

// With the password "secret", the confirmation "secr" gives no error and "secrex" gives the
// mismatch, while canAccept() is false for both.
QString CompressViewModel::passwordError() const {
    if (!isEncrypting())
        return QString();
    // Comes before the mismatch, since a matching confirmation would not make such a password
    // acceptable.
    if (hasNonAsciiZipCryptoPassword())
        return Loc::tr(QStringLiteral("dialog.compress.zipcrypto_ascii"));
    // A confirmation still shorter than the password is being typed: no verdict yet.
    if (!confirmation_.isEmpty() && confirmation_.size() >= password_.size() && confirmation_ != password_)
        return Loc::tr(QStringLiteral("dialog.compress.password_mismatch"));
    return QString();
}

bool CompressViewModel::canAccept() const {
    if (!encryptionEnabled_ || !archiveFormat().isZip())
        return true;
    return !password_.isEmpty() && confirmation_ == password_ && !hasNonAsciiZipCryptoPassword();
}

ArchiveOptions CompressViewModel::options() const {
    ArchiveOptions options;
    options.compressionLevel = compressionLevel();
    // Otherwise encryption and password keep the defaults of ArchiveOptions, even when a password
    // was typed earlier.
    if (isEncrypting()) {
        options.encryption = encryptionMethod();
        options.password = password_;
    }
    return options;
}

// --- Labels and language ------------------------------------------------------------------------

void CompressViewModel::rebuildFormatLabels() {
    QStringList labels;
    for (const ArchiveFormat& format : ArchiveFormats::creatable())
        labels.append(Loc::tr(format.labelKey));
    formatLabels_ = labels;
    notify("formatLabels");
}

void CompressViewModel::rebuildLevelLabels() {
    QStringList labels;
    for (ArchiveCompressionLevel level : offeredLevels_)
        labels.append(Loc::tr(archiveCompressionLevelKey(level)));
    levelLabels_ = labels;
    notify("levelLabels");
}

void CompressViewModel::rebuildEncryptionLabels() {
    QStringList labels;
    for (ArchiveEncryption method : encryptionMethods())
        labels.append(Loc::tr(archiveEncryptionKey(method)));
    encryptionLabels_ = labels;
    notify("encryptionLabels");
}

void CompressViewModel::retranslate() {
    const int format = selectedFormatIndex_;
    const int level = selectedLevelIndex_;
    const int encryption = selectedEncryptionIndex_;
    suppressed_ = true;
    try {
        rebuildFormatLabels();
        rebuildLevelLabels();
        rebuildEncryptionLabels();
        // Listeners may have written other indexes while the labels were replaced; the suppressed
        // setters stored them, so the saved ones go back.
        selectedFormatIndex_ = format;
        selectedLevelIndex_ = level;
        selectedEncryptionIndex_ = encryption;
    } catch (...) {
        suppressed_ = false;
        throw;
    }
    suppressed_ = false;
    // Announced although the numbers are the same, so that a view whose list was replaced can show
    // its selection again.
    notify("selectedFormatIndex");
    notify("selectedLevelIndex");
    notify("selectedEncryptionIndex");
    // Hint and error are translated on each read, so a notification is enough to refresh them.
    notify("encryptionHint");
    notify("passwordError");
}

} // namespace qb
