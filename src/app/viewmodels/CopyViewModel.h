#pragma once

#include <QObject>
#include <QString>

namespace qb {

// The model of the copy/move dialog: the destination text, the copy/move switch when
// the request allows a choice, the ignore-rules check box (copies only) and the offer
// of a separate session for remote work. Titles and questions of both operations are
// given up front, so switching only changes which pair is shown.
class CopyViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool isMove READ isMove WRITE setIsMove NOTIFY isMoveChanged)
    Q_PROPERTY(bool isCopy READ isCopy WRITE setIsCopy NOTIFY isMoveChanged)
    Q_PROPERTY(QString title READ title NOTIFY isMoveChanged)
    Q_PROPERTY(QString question READ question NOTIFY isMoveChanged)
    Q_PROPERTY(bool qbignoreVisible READ qbignoreVisible NOTIFY isMoveChanged)
    Q_PROPERTY(
        bool qbignoreChecked READ qbignoreChecked WRITE setQbignoreChecked NOTIFY qbignoreCheckedChanged)
    Q_PROPERTY(bool operationChoiceVisible READ operationChoiceVisible CONSTANT)

public:
    // Empty titles or questions are argument errors naming "copyTitle", "moveTitle",
    // "copyQuestion" or "moveQuestion".
    CopyViewModel(QString copyTitle, QString moveTitle, QString copyQuestion, QString moveQuestion,
                  QString target, bool qbignoreAvailable, bool qbignoreChecked, bool isMove,
                  bool operationChoiceVisible, QObject* parent = nullptr);

    QString target() const { return target_; }
    void setTarget(const QString& target);
    bool isMove() const { return isMove_; }
    void setIsMove(bool isMove);
    bool isCopy() const { return !isMove_; }
    // true switches to copy; false does nothing.
    void setIsCopy(bool isCopy);
    QString title() const { return isMove_ ? moveTitle_ : copyTitle_; }
    QString question() const { return isMove_ ? moveQuestion_ : copyQuestion_; }
    bool qbignoreVisible() const { return qbignoreAvailable_ && !isMove_; }
    bool qbignoreChecked() const { return qbignoreChecked_; }
    void setQbignoreChecked(bool checked);
    bool operationChoiceVisible() const { return operationChoiceVisible_; }

    bool separateSessionAvailable() const { return separateSessionAvailable_; }
    void setSeparateSessionAvailable(bool available) { separateSessionAvailable_ = available; }
    bool separateSessionAccepted() const { return separateSessionAccepted_; }
    // False without the offer or with an empty target; otherwise accepts it.
    bool acceptSeparateSession();

Q_SIGNALS:
    void targetChanged();
    void isMoveChanged();
    void qbignoreCheckedChanged();

private:
    QString copyTitle_;
    QString moveTitle_;
    QString copyQuestion_;
    QString moveQuestion_;
    QString target_;
    bool qbignoreAvailable_;
    bool qbignoreChecked_;
    bool isMove_;
    bool operationChoiceVisible_;
    bool separateSessionAvailable_ = false;
    bool separateSessionAccepted_ = false;
};

} // namespace qb
