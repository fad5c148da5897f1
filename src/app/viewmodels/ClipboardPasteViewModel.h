#pragma once

#include "app/viewmodels/ClipboardSnapshot.h"

#include <QObject>
#include <QSet>
#include <QStringList>

namespace qb {

// The save-as-file question for clipboard content that is not a file list: which of the
// pasteable forms to save and under which name in the target directory. The suggested
// name is "clipboard" (in the current language) with the form's extension, numbered
// " (2)", " (3)" ... while the directory already has that name in any letter case;
// switching the form keeps a name the user typed and changes only its extension.
class ClipboardPasteViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList formLabels READ formLabels NOTIFY formLabelsChanged)
    Q_PROPERTY(int selectedFormIndex READ selectedFormIndex WRITE setSelectedFormIndex NOTIFY
                   selectedFormIndexChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY selectedFormIndexChanged)
    Q_PROPERTY(QString targetName READ targetName WRITE setTargetName NOTIFY targetNameChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY targetNameChanged)

public:
    static constexpr int lastNumber = 9999;

    // An empty form list is an argument error naming "forms".
    ClipboardPasteViewModel(QList<ClipboardForm> forms, int defaultIndex, const QStringList& existingNames,
                            QObject* parent = nullptr);

    const QList<ClipboardForm>& forms() const { return forms_; }
    const QStringList& formLabels() const { return formLabels_; }
    int selectedFormIndex() const { return selectedFormIndex_; }
    void setSelectedFormIndex(int index);
    const ClipboardForm& selectedForm() const;
    bool canChooseForm() const { return forms_.size() > 1; }
    QString sizeText() const;
    const QString& targetName() const { return targetName_; }
    void setTargetName(const QString& name);
    bool canAccept() const { return !targetName_.trimmed().isEmpty(); }
    // The name's length without the selected form's extension, for selecting the stem.
    int nameStemLength() const;

    QString suggestedName(ClipboardContentKind kind) const;
    void retranslate();

Q_SIGNALS:
    void formLabelsChanged();
    void selectedFormIndexChanged();
    void targetNameChanged();

private:
    void buildLabels();

    QList<ClipboardForm> forms_;
    QSet<QString> existingNames_;
    QString stem_;
    QStringList formLabels_;
    int selectedFormIndex_ = 0;
    ClipboardContentKind selectedKind_ = ClipboardContentKind::Text;
    QString targetName_;
    bool updating_ = false;
};

} // namespace qb
