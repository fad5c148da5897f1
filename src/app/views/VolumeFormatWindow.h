#pragma once

#include "core/volumes/VolumeFormatInfo.h"

#include "app/viewmodels/Task.h"
#include <QDialog>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qb {

class VolumeFormatViewModel;

// The format options of one inspected volume: file system, label and (when a file
// system offers any) allocation unit. Closes with a request only through Format while
// the model can build one.
class VolumeFormatWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner; the request, or none when closed any other way. A null owner
    // is an argument error naming "owner".
    static Task<std::optional<VolumeFormatRequest>> showAsync(QWidget* owner, VolumeFormatInfo info);
    static VolumeFormatWindow* create(QWidget* owner, std::shared_ptr<VolumeFormatViewModel> viewModel);

    const std::optional<VolumeFormatRequest>& request() const { return request_; }
    VolumeFormatViewModel* viewModel() const { return model_.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    VolumeFormatWindow(QWidget* owner, std::shared_ptr<VolumeFormatViewModel> viewModel);
    void build();
    void bind();
    void retranslate();
    void showState();
    void focusLabel();
    void onFormat();

    std::shared_ptr<VolumeFormatViewModel> model_;
    std::optional<VolumeFormatRequest> request_;
    QLabel* target_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* fileSystemLabel_ = nullptr;
    QComboBox* fileSystem_ = nullptr;
    QLabel* labelLabel_ = nullptr;
    QLineEdit* label_ = nullptr;
    QLabel* allocationLabel_ = nullptr;
    QComboBox* allocation_ = nullptr;
    QPushButton* format_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace qb
