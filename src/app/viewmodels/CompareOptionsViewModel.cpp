#include "app/viewmodels/CompareOptionsViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

CompareOptionsViewModel::CompareOptionsViewModel(const QString& leftPath, const QString& rightPath,
                                                 QObject* parent)
    : QObject(parent), leftPath_(leftPath), rightPath_(rightPath) {
    if (leftPath.isNull())
        throw ArgumentNullException(QStringLiteral("leftPath"));
    if (rightPath.isNull())
        throw ArgumentNullException(QStringLiteral("rightPath"));
    prompt_ = buildPrompt();
}

void CompareOptionsViewModel::setIsCurrentOnly(bool value) {
    if (isCurrentOnly_ == value)
        return;
    isCurrentOnly_ = value;
    Q_EMIT isCurrentOnlyChanged();
    if (sync_)
        return;
    sync_ = true;
    setIsRecursive(!value);
    sync_ = false;
}

void CompareOptionsViewModel::setIsRecursive(bool value) {
    if (isRecursive_ == value)
        return;
    isRecursive_ = value;
    Q_EMIT isRecursiveChanged();
    if (sync_)
        return;
    sync_ = true;
    setIsCurrentOnly(!value);
    sync_ = false;
}

void CompareOptionsViewModel::setCompareSize(bool value) {
    if (compareSize_ == value)
        return;
    compareSize_ = value;
    Q_EMIT compareSizeChanged();
}

void CompareOptionsViewModel::setCompareModified(bool value) {
    if (compareModified_ == value)
        return;
    compareModified_ = value;
    Q_EMIT compareModifiedChanged();
}

void CompareOptionsViewModel::setCompareContent(bool value) {
    if (compareContent_ == value)
        return;
    compareContent_ = value;
    Q_EMIT compareContentChanged();
}

DirectoryCompareOptions CompareOptionsViewModel::options() const {
    DirectoryCompareOptions options;
    options.recursive = isRecursive_;
    options.compareSize = compareSize_;
    options.compareModified = compareModified_;
    options.compareContent = compareContent_;
    return options;
}

QString CompareOptionsViewModel::buildPrompt() const {
    return Loc::tr(QStringLiteral("compare.options.prompt"),
                   {{QStringLiteral("left"), leftPath_}, {QStringLiteral("right"), rightPath_}});
}

void CompareOptionsViewModel::retranslate() {
    const QString prompt = buildPrompt();
    if (prompt == prompt_)
        return;
    prompt_ = prompt;
    Q_EMIT promptChanged();
}

} // namespace qb
