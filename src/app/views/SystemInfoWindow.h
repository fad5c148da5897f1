#pragma once

#include "app/services/SystemInfo.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>

class QPushButton;
class QScreen;
class QVBoxLayout;

namespace qb {

class SystemInfoViewModel;

// Shows a loaded SystemInfoViewModel: sections of label and value rows, some with a
// usage bar, kept current by the model's 2-second refresh while the window is open.
// Rows are bound, not rebuilt, on a refresh; only a change of the row set makes new
// row widgets. Copy puts the plain-text report on the clipboard. Closing disposes the
// model, which stops its refresh.
class SystemInfoWindow : public QDialog {
    Q_OBJECT

public:
    // Modal over the owner, not awaited; the window deletes itself when closed.
    static SystemInfoWindow* showOver(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel);
    // Built, not shown. Missing arguments are argument errors naming "owner" and "viewModel".
    static SystemInfoWindow* create(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel);
    // One entry per screen in the toolkit's order: the monitor's name, its size in
    // device pixels, scale and whether it is the main one.
    static QList<DisplayInfo> displays(const QList<QScreen*>& screens);

    SystemInfoViewModel* viewModel() const { return model_.get(); }
    // Where Copy writes; the system clipboard unless a test replaces it.
    void setClipboardWriter(std::function<void(const QString&)> writer) {
        writeClipboard_ = std::move(writer);
    }
    // How many times the row widgets were made; a refresh in place leaves it alone.
    int rebuildCount() const { return rebuildCount_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    SystemInfoWindow(QWidget* owner, std::shared_ptr<SystemInfoViewModel> viewModel);
    void build();
    void rebuildSections();
    void retranslateButtons();
    void focusClose();
    void onFinished();

    std::shared_ptr<SystemInfoViewModel> model_;
    std::function<void(const QString&)> writeClipboard_;
    QWidget* sectionsList_ = nullptr;
    QVBoxLayout* sectionsLayout_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
    bool opened_ = false;
    int rebuildCount_ = 0;
};

} // namespace qb
