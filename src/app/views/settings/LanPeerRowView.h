#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

namespace qb {

class LanPeerRowViewModel;
class WrappingCheckBox;

// One paired computer in the LAN section: a framed stack of its name, system, dates, the
// share-passwords switch with its hint, and the Synchronize Now and Unpair buttons.
// Everything is bound to the row's model; a null model is an argument error ("viewModel").
class LanPeerRowView final : public QFrame {
    Q_OBJECT

public:
    explicit LanPeerRowView(LanPeerRowViewModel* viewModel, QWidget* parent = nullptr);

    LanPeerRowViewModel* viewModel() const;
    WrappingCheckBox* sharePasswordsCheck() const { return share_; }
    QPushButton* syncNowButton() const { return syncNow_; }
    QPushButton* unpairButton() const { return unpair_; }

private:
    void onPropertyChanged(const QString& name);
    void retranslate();

    QPointer<LanPeerRowViewModel> model_;
    QLabel* name_ = nullptr;
    QLabel* system_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QLabel* lastServed_ = nullptr;
    WrappingCheckBox* share_ = nullptr;
    QLabel* shareHint_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    QPushButton* unpair_ = nullptr;
};

} // namespace qb
