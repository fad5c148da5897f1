#pragma once

#include "core/configuration/DirectoryMark.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// The directory properties dialog: whether the directory is a disc template, for which
// preset or custom capacity in bytes, and the mark to store. The mark is built from the
// existing one, so keys the program does not know stay in the settings. Each change
// raises its own notification and propertyChanged with the property's name.
class DirectoryPropertiesViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QStringList presetLabels READ presetLabels NOTIFY presetLabelsChanged)
    Q_PROPERTY(bool isDiscTemplate READ isDiscTemplate WRITE setIsDiscTemplate NOTIFY isDiscTemplateChanged)
    Q_PROPERTY(int selectedPresetIndex READ selectedPresetIndex WRITE setSelectedPresetIndex NOTIFY
                   selectedPresetIndexChanged)
    Q_PROPERTY(QString capacityText READ capacityText WRITE setCapacityText NOTIFY capacityTextChanged)
    Q_PROPERTY(bool isCapacityEditable READ isCapacityEditable NOTIFY isCapacityEditableChanged)
    Q_PROPERTY(QString capacityPreview READ capacityPreview NOTIFY capacityPreviewChanged)
    Q_PROPERTY(bool hasCapacityError READ hasCapacityError NOTIFY hasCapacityErrorChanged)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY canAcceptChanged)

public:
    // Null name or path: argument errors naming "name" and "path".
    DirectoryPropertiesViewModel(const QString& name, const QString& path,
                                 std::optional<DirectoryMark> existing, QObject* parent = nullptr);

    const QString& name() const { return name_; }
    const QString& path() const { return path_; }
    QString title() const;
    const QStringList& presetLabels() const { return presetLabels_; }
    // The index of "Custom capacity": one past the presets.
    int customIndex() const;
    bool isDiscTemplate() const { return isDiscTemplate_; }
    void setIsDiscTemplate(bool value);
    int selectedPresetIndex() const { return selectedPresetIndex_; }
    void setSelectedPresetIndex(int value);
    const QString& capacityText() const { return capacityText_; }
    void setCapacityText(const QString& value);
    bool isCapacityEditable() const { return isDiscTemplate_ && selectedPresetIndex_ == customIndex(); }
    QString capacityPreview() const;
    bool hasCapacityError() const { return isDiscTemplate_ && !parseCapacity(capacityText_); }
    bool canAccept() const { return !isDiscTemplate_ || parseCapacity(capacityText_).has_value(); }

    DirectoryMark toMark() const;
    void retranslate();

    // Whole bytes above zero; white space (any kind), apostrophes and underscores
    // separate digit groups; nothing but ASCII digits otherwise, and no value past the
    // largest signed 64-bit number.
    static std::optional<qint64> parseCapacity(const QString& text);

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);
    void titleChanged();
    void presetLabelsChanged();
    void isDiscTemplateChanged();
    void selectedPresetIndexChanged();
    void capacityTextChanged();
    void isCapacityEditableChanged();
    void capacityPreviewChanged();
    void hasCapacityErrorChanged();
    void canAcceptChanged();

private:
    void notify(const char* propertyName);
    static QStringList buildPresetLabels();

    QString name_;
    QString path_;
    std::optional<DirectoryMark> existing_;
    QStringList presetLabels_;
    bool isDiscTemplate_ = false;
    int selectedPresetIndex_ = 0;
    QString capacityText_;
};

} // namespace qb
