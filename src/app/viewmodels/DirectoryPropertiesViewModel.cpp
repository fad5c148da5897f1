/*
 * Edits a directory's disc template mark: a check box, a choice of preset and a capacity typed as
 * text. The text is the source for the preview, the error and whether the dialog can be accepted,
 * all of which parse it afresh through parseCapacity. Choosing a preset rewrites the text, while
 * the custom entry leaves it alone. toMark turns the current state into the mark to store, and
 * each setter notifies the values derived from what it changed.
 */
#include "app/viewmodels/DirectoryPropertiesViewModel.h"

#include "core/Exception.h"
#include "core/burning/DiscPresets.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

#include <QMetaObject>

#include <limits>

namespace qb {

namespace {

// Stored as the preset id when the capacity is the user's own. On loading, an id that
// presetIndexOf cannot place selects the custom entry.
const QString customPresetId = QStringLiteral("custom");

// Gives the position in DiscPresets::all(), which is also the position in presetLabels_, or -1 for
// an unknown id.
int presetIndexOf(const QString& id) {
    const std::optional<DiscPreset> found = DiscPresets::find(id);
    if (!found)
        return -1;
    const QList<DiscPreset>& presets = DiscPresets::all();
    for (int i = 0; i < presets.size(); ++i)
        if (presets.at(i).id.compare(found->id, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

DirectoryPropertiesViewModel::DirectoryPropertiesViewModel(const QString& name, const QString& path,
                                                           std::optional<DirectoryMark> existing,
                                                           QObject* parent)
    : QObject(parent), name_(name), path_(path), existing_(std::move(existing)) {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("name"));
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    presetLabels_ = buildPresetLabels();
    const std::optional<DiscTemplate> current = existing_ ? existing_->discTemplate() : std::nullopt;
    isDiscTemplate_ = current.has_value();
    int index;
    qint64 bytes;
    if (current) {
        index = presetIndexOf(current->preset);
        if (index < 0)
            index = customIndex();
        bytes = current->capacityBytes;
    } else {
        index = presetIndexOf(QStringLiteral("bd-25"));
        if (index < 0)
            index = 0;
        bytes = DiscPresets::all().at(index).bytes;
    }
    // Written directly, because the setter below returns early for index 0, the field's initial
    // value, and leaves the text alone for the custom entry.
    capacityText_ = ByteUnits::groupDigits(bytes);
    setSelectedPresetIndex(index);
}

QStringList DirectoryPropertiesViewModel::buildPresetLabels() {
    QStringList labels;
    for (const DiscPreset& preset : DiscPresets::all())
        labels << preset.label;
    // Must stay last: customIndex() counts on this label coming right after the presets.
    labels << Loc::tr(QStringLiteral("dialog.dir_props.custom"));
    return labels;
}

int DirectoryPropertiesViewModel::customIndex() const {
    return int(DiscPresets::all().size());
}

// Finds the signal by name, so "title" raises titleChanged. The name must match a declared signal
// exactly; a misspelled one fails at run time, not when compiling.
void DirectoryPropertiesViewModel::notify(const char* propertyName) {
    const QByteArray signal = QByteArray(propertyName) + "Changed";
    QMetaObject::invokeMethod(this, signal.constData(), Qt::DirectConnection);
    Q_EMIT propertyChanged(QString::fromLatin1(propertyName));
}

QString DirectoryPropertiesViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.dir_props.title"), {{QStringLiteral("name"), name_}});
}

void DirectoryPropertiesViewModel::setIsDiscTemplate(bool value) {
    if (isDiscTemplate_ == value)
        return;
    isDiscTemplate_ = value;
    notify("isDiscTemplate");
    notify("isCapacityEditable");
    notify("canAccept");
    notify("hasCapacityError");
}

void DirectoryPropertiesViewModel::setSelectedPresetIndex(int value) {
    if (selectedPresetIndex_ == value)
        return;
    selectedPresetIndex_ = value;
    notify("selectedPresetIndex");
    // Raised here too, since the field is editable for the custom entry alone.
    notify("isCapacityEditable");
    // A preset shows its own capacity; the custom entry keeps the last one as a start.
    if (value >= 0 && value < customIndex())
        setCapacityText(ByteUnits::groupDigits(DiscPresets::all().at(value).bytes));
}

void DirectoryPropertiesViewModel::setCapacityText(const QString& value) {
    if (capacityText_ == value)
        return;
    capacityText_ = value;
    notify("capacityText");
    notify("capacityPreview");
    notify("canAccept");
    notify("hasCapacityError");
}

QString DirectoryPropertiesViewModel::capacityPreview() const {
    const std::optional<qint64> bytes = parseCapacity(capacityText_);
    return bytes ? QStringLiteral("≈ ") + DriveList::formatDriveSize(*bytes) : QString();
}

std::optional<qint64> DirectoryPropertiesViewModel::parseCapacity(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    bool anyDigit = false;
    for (QChar c : text) {
        if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('_'))
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests for overflow before multiplying. With 922337203685477580 read so far, a final 7
        // gives a limit of 922337203685477580 and passes as the largest value, while an 8 gives
        // 922337203685477579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        anyDigit = true;
    }
    // Refuses text made of separators alone, such as "_ '", and zero in any form, such as "000".
    if (!anyDigit || value <= 0)
        return std::nullopt;
    return value;
}

DirectoryMark DirectoryPropertiesViewModel::toMark() const {
    const DirectoryMark start = existing_ ? *existing_ : DirectoryMark(path_, std::nullopt);
    std::optional<DiscTemplate> discTemplate;
    const std::optional<qint64> bytes = parseCapacity(capacityText_);
    // With the box cleared or a capacity that does not parse, the template stays empty and is
    // passed on that way below.
    if (isDiscTemplate_ && bytes) {
        // A preset is stored from its own entry, not from the text, which may have been changed
        // since it was chosen.
        if (selectedPresetIndex_ >= 0 && selectedPresetIndex_ < customIndex())
            discTemplate = DiscTemplate::fromPreset(DiscPresets::all().at(selectedPresetIndex_));
        else
            discTemplate = DiscTemplate{customPresetId, *bytes};
    }
    return start.withPath(path_).withDiscTemplate(discTemplate);
}

void DirectoryPropertiesViewModel::retranslate() {
    // A view that rebuilds its list on presetLabelsChanged may write another index back, so the
    // earlier choice is kept here and set again afterwards.
    const int remembered = selectedPresetIndex_;
    presetLabels_ = buildPresetLabels();
    notify("presetLabels");
    setSelectedPresetIndex(remembered);
    notify("title");
}

} // namespace qb
