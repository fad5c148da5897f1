/*
 * Holds the state of a copy or move question, where one flag, isMove_, selects the title, the
 * question and whether the ignore-rules box shows. The setters raise their signal on a real change
 * alone, which keeps a two-way bound view from looping. Accepting a separate session is a one-way
 * step that leaves a flag for the caller to read.
 */
#include "app/viewmodels/CopyViewModel.h"

#include "core/Exception.h"

namespace qb {

CopyViewModel::CopyViewModel(QString copyTitle, QString moveTitle, QString copyQuestion, QString moveQuestion,
                             QString target, bool qbignoreAvailable, bool qbignoreChecked, bool isMove,
                             bool operationChoiceVisible, QObject* parent)
    : QObject(parent), copyTitle_(std::move(copyTitle)), moveTitle_(std::move(moveTitle)),
      copyQuestion_(std::move(copyQuestion)), moveQuestion_(std::move(moveQuestion)),
      target_(std::move(target)), qbignoreAvailable_(qbignoreAvailable), qbignoreChecked_(qbignoreChecked),
      isMove_(isMove), operationChoiceVisible_(operationChoiceVisible) {
    // The members are checked because the parameters have been moved from by now. An empty target
    // is allowed.
    if (copyTitle_.isEmpty())
        throw ArgumentNullException(QStringLiteral("copyTitle"));
    if (moveTitle_.isEmpty())
        throw ArgumentNullException(QStringLiteral("moveTitle"));
    if (copyQuestion_.isEmpty())
        throw ArgumentNullException(QStringLiteral("copyQuestion"));
    if (moveQuestion_.isEmpty())
        throw ArgumentNullException(QStringLiteral("moveQuestion"));
}

void CopyViewModel::setTarget(const QString& target) {
    if (target_ == target)
        return;
    target_ = target;
    Q_EMIT targetChanged();
}

void CopyViewModel::setIsMove(bool isMove) {
    if (isMove_ == isMove)
        return;
    isMove_ = isMove;
    Q_EMIT isMoveChanged();
}

void CopyViewModel::setIsCopy(bool isCopy) {
    // Clearing the copy choice says nothing by itself; the switch to move comes through
    // setIsMove(true).
    if (isCopy)
        setIsMove(false);
}

void CopyViewModel::setQbignoreChecked(bool checked) {
    if (qbignoreChecked_ == checked)
        return;
    qbignoreChecked_ = checked;
    Q_EMIT qbignoreCheckedChanged();
}

bool CopyViewModel::acceptSeparateSession() {
    // A target of nothing but white space counts as empty, though target_ itself is kept
    // untrimmed.
    if (!separateSessionAvailable_ || target_.trimmed().isEmpty())
        return false;
    separateSessionAccepted_ = true;
    return true;
}

} // namespace qb
