#pragma once

#include "core/compare/DirectoryDifference.h"

#include <QObject>
#include <QString>

namespace qb {

// The choices of one directory compare: the scope (the two open directories only, or
// with their subdirectories: one choice shown as two coupled radio buttons) and the
// three tests, which are independent and never block OK. Nothing is stored; every
// compare starts from the defaults. Each change raises its own notification once.
class CompareOptionsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCurrentOnly READ isCurrentOnly WRITE setIsCurrentOnly NOTIFY isCurrentOnlyChanged)
    Q_PROPERTY(bool isRecursive READ isRecursive WRITE setIsRecursive NOTIFY isRecursiveChanged)
    Q_PROPERTY(bool compareSize READ compareSize WRITE setCompareSize NOTIFY compareSizeChanged)
    Q_PROPERTY(
        bool compareModified READ compareModified WRITE setCompareModified NOTIFY compareModifiedChanged)
    Q_PROPERTY(bool compareContent READ compareContent WRITE setCompareContent NOTIFY compareContentChanged)
    Q_PROPERTY(QString prompt READ prompt NOTIFY promptChanged)

public:
    // Null paths are argument errors naming "leftPath" and "rightPath".
    CompareOptionsViewModel(const QString& leftPath, const QString& rightPath, QObject* parent = nullptr);

    const QString& leftPath() const { return leftPath_; }
    const QString& rightPath() const { return rightPath_; }
    bool isCurrentOnly() const { return isCurrentOnly_; }
    void setIsCurrentOnly(bool value);
    bool isRecursive() const { return isRecursive_; }
    void setIsRecursive(bool value);
    bool compareSize() const { return compareSize_; }
    void setCompareSize(bool value);
    bool compareModified() const { return compareModified_; }
    void setCompareModified(bool value);
    bool compareContent() const { return compareContent_; }
    void setCompareContent(bool value);
    const QString& prompt() const { return prompt_; }

    DirectoryCompareOptions options() const;
    // The prompt in the current language.
    QString buildPrompt() const;
    void retranslate();

Q_SIGNALS:
    void isCurrentOnlyChanged();
    void isRecursiveChanged();
    void compareSizeChanged();
    void compareModifiedChanged();
    void compareContentChanged();
    void promptChanged();

private:
    QString leftPath_;
    QString rightPath_;
    bool isCurrentOnly_ = true;
    bool isRecursive_ = false;
    bool compareSize_ = true;
    bool compareModified_ = true;
    bool compareContent_ = false;
    QString prompt_;
    // Set while one radio value follows the other, so the second change does not echo.
    bool sync_ = false;
};

} // namespace qb
