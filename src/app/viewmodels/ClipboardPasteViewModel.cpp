#include "app/viewmodels/ClipboardPasteViewModel.h"

#include "app/viewmodels/ClipboardForms.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

namespace qb {

namespace {

// Names compare ignoring case, as the directory listing would clash on a
// case-insensitive volume and the user would not tell them apart.
QString nameKey(const QString& name) {
    return name.toCaseFolded();
}

} // namespace

ClipboardPasteViewModel::ClipboardPasteViewModel(QList<ClipboardForm> forms, int defaultIndex,
                                                 const QStringList& existingNames, QObject* parent)
    : QObject(parent), forms_(std::move(forms)) {
    if (forms_.isEmpty()) {
        throw ArgumentException(QStringLiteral("forms"), QStringLiteral("Schowek bez postaci do wklejenia."));
    }
    for (const QString& name : existingNames) {
        existingNames_.insert(nameKey(name));
    }
    stem_ = Loc::tr(QStringLiteral("dialog.paste_clipboard.default_name"));
    updating_ = true;
    buildLabels();
    setSelectedFormIndex(defaultIndex < 0 || defaultIndex >= forms_.size() ? 0 : defaultIndex);
    updating_ = false;
    selectedKind_ = selectedForm().kind;
    targetName_ = suggestedName(selectedKind_);
}

void ClipboardPasteViewModel::buildLabels() {
    formLabels_.clear();
    for (const ClipboardForm& form : forms_) {
        formLabels_.append(ClipboardForms::label(form.kind));
    }
    Q_EMIT formLabelsChanged();
}

const ClipboardForm& ClipboardPasteViewModel::selectedForm() const {
    if (selectedFormIndex_ < 0 || selectedFormIndex_ >= forms_.size()) {
        return forms_.first();
    }
    return forms_[selectedFormIndex_];
}

void ClipboardPasteViewModel::setSelectedFormIndex(int index) {
    if (index == selectedFormIndex_) {
        return;
    }
    selectedFormIndex_ = index;
    Q_EMIT selectedFormIndexChanged();
    if (updating_ || index < 0 || index >= forms_.size()) {
        return;
    }
    const ClipboardContentKind kind = forms_[index].kind;
    if (kind == selectedKind_) {
        return;
    }
    const ClipboardContentKind previous = selectedKind_;
    selectedKind_ = kind;
    const QString name = targetName_.trimmed();
    if (name.isEmpty() || name == suggestedName(previous)) {
        setTargetName(suggestedName(kind));
        return;
    }
    QString base = name;
    for (ClipboardContentKind known :
         {ClipboardContentKind::Text, ClipboardContentKind::Image, ClipboardContentKind::Html,
          ClipboardContentKind::RichText, ClipboardContentKind::Pdf}) {
        const QString extension = ClipboardForms::extensionFor(known);
        if (base.endsWith(extension, Qt::CaseInsensitive)) {
            base.chop(extension.size());
            break;
        }
    }
    if (base.isEmpty()) {
        base = stem_;
    }
    setTargetName(base + ClipboardForms::extensionFor(kind));
}

QString ClipboardPasteViewModel::sizeText() const {
    return Loc::tr(QStringLiteral("dialog.paste_clipboard.size"),
                   {{QStringLiteral("size"), PreviewSizeFormat::format(selectedForm().data.size())}});
}

void ClipboardPasteViewModel::setTargetName(const QString& name) {
    if (name == targetName_) {
        return;
    }
    targetName_ = name;
    Q_EMIT targetNameChanged();
}

int ClipboardPasteViewModel::nameStemLength() const {
    const QString extension = ClipboardForms::extensionFor(selectedForm().kind);
    if (targetName_.size() > extension.size() && targetName_.endsWith(extension, Qt::CaseInsensitive)) {
        return int(targetName_.size() - extension.size());
    }
    return int(targetName_.size());
}

QString ClipboardPasteViewModel::suggestedName(ClipboardContentKind kind) const {
    const QString extension = ClipboardForms::extensionFor(kind);
    QString candidate = stem_ + extension;
    for (int n = 2;; ++n) {
        if (!existingNames_.contains(nameKey(candidate)) || n > lastNumber) {
            return candidate;
        }
        candidate = stem_ + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
    }
}

void ClipboardPasteViewModel::retranslate() {
    const int index = selectedFormIndex_;
    updating_ = true;
    buildLabels();
    selectedFormIndex_ = -1;
    setSelectedFormIndex(index);
    updating_ = false;
}

} // namespace qb
