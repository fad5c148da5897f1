/*
 * Holds the state behind a dialog that names an archive and picks its format, level and
 * encryption. Choices and typed texts are stored in fields, while answers such as isEncrypting,
 * passwordError and canAccept are computed from them on each read. A computed answer therefore has
 * no setter to announce it: whoever changes one of its inputs must also send its signal. The
 * format index is the root of most of this, since it decides the levels and whether encryption can
 * apply. A caller checks canAccept, then reads the name, the format and options().
 */
#pragma once

#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchiveTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qb {

// Every rule of the compress dialog, so the window only binds: the format with the
// file name following it (the old archive extension cut, read-only ones kept), the
// levels each format offers with the user's last pick coming back when it is offered
// again, one archive per entry, and zip-only encryption with its password rules.
// Nothing is kept between two dialogs. Each change raises its own notification and
// propertyChanged with the property's name, in the order the rules give.
class CompressViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList formatLabels READ formatLabels NOTIFY formatLabelsChanged)
    Q_PROPERTY(int selectedFormatIndex READ selectedFormatIndex WRITE setSelectedFormatIndex NOTIFY
                   selectedFormatIndexChanged)
    Q_PROPERTY(QStringList levelLabels READ levelLabels NOTIFY levelLabelsChanged)
    Q_PROPERTY(int selectedLevelIndex READ selectedLevelIndex WRITE setSelectedLevelIndex NOTIFY
                   selectedLevelIndexChanged)
    Q_PROPERTY(bool canChooseLevel READ canChooseLevel NOTIFY canChooseLevelChanged)
    Q_PROPERTY(QString targetName READ targetName WRITE setTargetName NOTIFY targetNameChanged)
    Q_PROPERTY(bool isTargetNameEnabled READ isTargetNameEnabled NOTIFY isTargetNameEnabledChanged)
    Q_PROPERTY(bool canSeparate READ canSeparate WRITE setCanSeparate NOTIFY canSeparateChanged)
    Q_PROPERTY(
        bool separateArchives READ separateArchives WRITE setSeparateArchives NOTIFY separateArchivesChanged)
    Q_PROPERTY(bool encryptionEnabled READ encryptionEnabled WRITE setEncryptionEnabled NOTIFY
                   encryptionEnabledChanged)
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool showsEncryptionNote READ showsEncryptionNote NOTIFY showsEncryptionNoteChanged)
    Q_PROPERTY(bool isEncrypting READ isEncrypting NOTIFY isEncryptingChanged)
    Q_PROPERTY(QStringList encryptionLabels READ encryptionLabels NOTIFY encryptionLabelsChanged)
    Q_PROPERTY(int selectedEncryptionIndex READ selectedEncryptionIndex WRITE setSelectedEncryptionIndex
                   NOTIFY selectedEncryptionIndexChanged)
    Q_PROPERTY(QString encryptionHint READ encryptionHint NOTIFY encryptionHintChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(bool showPassword READ showPassword WRITE setShowPassword NOTIFY showPasswordChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
    Q_PROPERTY(bool hasPasswordError READ hasPasswordError NOTIFY hasPasswordErrorChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY canAcceptChanged)

public:
    // A null default name is an argument error naming "defaultName"; a blank one gives
    // "dialog.compress.default_name".
    explicit CompressViewModel(const QString& defaultName, QObject* parent = nullptr);

    // The trimmed name from the constructor, or the translated default. It does not follow later
    // edits of the target name and serves as the stem when that has none.
    const QString& baseName() const { return baseName_; }
    const QStringList& formatLabels() const { return formatLabels_; }
    int selectedFormatIndex() const { return selectedFormatIndex_; }
    // Does more than store the index: a new index of 0 or above also rewrites the target name's
    // extension, reloads the levels and, for a format other than zip, turns encryption off.
    void setSelectedFormatIndex(int index);
    // Runs parallel to levelLabels(): the same index means the same level in both, and
    // selectedLevelIndex() points into either.
    const QList<ArchiveCompressionLevel>& offeredLevels() const { return offeredLevels_; }
    const QStringList& levelLabels() const { return levelLabels_; }
    int selectedLevelIndex() const { return selectedLevelIndex_; }
    void setSelectedLevelIndex(int index);
    // The last level picked through setSelectedLevelIndex(), Normal before that. It may be missing
    // from offeredLevels(), so compressionLevel() is the one to use for the archive.
    ArchiveCompressionLevel preferredLevel() const { return preferredLevel_; }
    // A single level leaves nothing to choose.
    bool canChooseLevel() const { return offeredLevels_.size() > 1; }
    const QString& targetName() const { return targetName_; }
    void setTargetName(const QString& value);
    // With one archive per entry, a single target name has no use.
    bool isTargetNameEnabled() const { return !separateArchives_; }
    bool canSeparate() const { return canSeparate_; }
    void setCanSeparate(bool value);
    bool separateArchives() const { return separateArchives_; }
    void setSeparateArchives(bool value);
    bool encryptionEnabled() const { return encryptionEnabled_; }
    void setEncryptionEnabled(bool value);
    // Depends on the format alone, unlike isEncrypting(), which also needs the user's switch.
    bool canEncrypt() const { return archiveFormat().isZip(); }
    bool showsEncryptionNote() const { return !archiveFormat().isZip(); }
    // encryptionEnabled() by itself is not enough: the switch can be set while another format is
    // selected, and then nothing is encrypted.
    bool isEncrypting() const { return encryptionEnabled_ && archiveFormat().isZip(); }
    const QStringList& encryptionLabels() const { return encryptionLabels_; }
    int selectedEncryptionIndex() const { return selectedEncryptionIndex_; }
    void setSelectedEncryptionIndex(int index);
    QString encryptionHint() const;
    const QString& password() const { return password_; }
    void setPassword(const QString& value);
    const QString& confirmation() const { return confirmation_; }
    void setConfirmation(const QString& value);
    bool showPassword() const { return showPassword_; }
    void setShowPassword(bool value);
    // Empty when there is nothing to report. That does not mean the input is complete: an empty
    // password gives no text here, yet canAccept() refuses it while encrypting.
    QString passwordError() const;
    bool hasPasswordError() const { return !passwordError().isEmpty(); }
    bool canAccept() const;

    // Falls back to the first creatable format when the index is outside the list, so the result
    // is usable even without a selection.
    ArchiveFormat archiveFormat() const;
    ArchiveCompressionLevel compressionLevel() const;
    ArchiveEncryption encryptionMethod() const;
    // Looks at the method and the password only, not at whether encryption is on; passwordError()
    // and canAccept() test that first.
    bool hasNonAsciiZipCryptoPassword() const;
    // The level, and the method and password only while encrypting a zip.
    ArchiveOptions options() const;

    // Re-reads the three label lists after a language change, keeping the choices.
    void retranslate();

Q_SIGNALS:
    // Every notification below once more, by property name.
    void propertyChanged(const QString& propertyName);
    // notify() builds these names from the property name plus "Changed" and looks them up at run
    // time. Renaming a signal without its notify() calls compiles but silences it.
    void formatLabelsChanged();
    void selectedFormatIndexChanged();
    void levelLabelsChanged();
    void selectedLevelIndexChanged();
    void canChooseLevelChanged();
    void targetNameChanged();
    void isTargetNameEnabledChanged();
    void canSeparateChanged();
    void separateArchivesChanged();
    void encryptionEnabledChanged();
    void canEncryptChanged();
    void showsEncryptionNoteChanged();
    void isEncryptingChanged();
    void encryptionLabelsChanged();
    void selectedEncryptionIndexChanged();
    // Has no Q_PROPERTY, but notify("encryptionMethod") needs it to exist.
    void encryptionMethodChanged();
    void encryptionHintChanged();
    void passwordChanged();
    void confirmationChanged();
    void showPasswordChanged();
    void passwordErrorChanged();
    void hasPasswordErrorChanged();
    void canAcceptChanged();

private:
    // Takes the bare property name, without "Changed", and emits both the property's own signal
    // and propertyChanged.
    void notify(const char* propertyName);
    void notifyPasswordState();
    ArchiveCompressionLevel effectiveLevel() const;
    void rebuildFormatLabels();
    void rebuildLevelLabels();
    void rebuildEncryptionLabels();
    // Reloads the levels for the current format, so the format index must be stored before the
    // call.
    void refreshLevels();
    void applyFormatChange();
    QString stemOf(const QString& name) const;

    QString baseName_;
    QStringList formatLabels_;
    int selectedFormatIndex_ = 0;
    // Changed together with levelLabels_ and selectedLevelIndex_; replacing one alone would make
    // the index point at the wrong level.
    QList<ArchiveCompressionLevel> offeredLevels_;
    QStringList levelLabels_;
    // -1 means no level is selected; the constructor replaces it with the index of the effective
    // level.
    int selectedLevelIndex_ = -1;
    ArchiveCompressionLevel preferredLevel_ = ArchiveCompressionLevel::Normal;
    QString targetName_;
    bool canSeparate_ = false;
    bool separateArchives_ = false;
    bool encryptionEnabled_ = false;
    QStringList encryptionLabels_;
    // 0 stands for Aes256 and 1 for ZipCrypto.
    int selectedEncryptionIndex_ = 0;
    // Starts empty but not null, and the setter turns null into the same, so readers do not meet a
    // null string.
    QString password_{QLatin1String("")};
    QString confirmation_{QLatin1String("")};
    bool showPassword_ = false;
    // True while labels are rebuilt: the three index setters then store their value without
    // notifying, and a level written in that time does not become the preferred one.
    bool suppressed_ = false;
};

} // namespace qb
