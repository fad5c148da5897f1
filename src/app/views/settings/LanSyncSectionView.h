#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qb {

class LanPeerRowView;
class LanSyncSectionViewModel;
class SettingsViewModel;
class WrappingCheckBox;

// The LAN section of the settings window's sync tab, top to bottom: the hint, the peer
// drive and file sharing switches (settings values, saved with OK), the serving switch,
// the problem banner with its buttons, the empty text, one row view per paired
// computer, the Pair button and the block that reads the passwords again. Row views
// follow the model's rows and are kept while their row stays, so a focused control
// keeps the focus across refreshes. Null models are argument errors ("viewModel",
// "settings").
class LanSyncSectionView final : public QWidget {
    Q_OBJECT

public:
    LanSyncSectionView(LanSyncSectionViewModel* viewModel, SettingsViewModel* settings,
                       QWidget* parent = nullptr);

    LanSyncSectionViewModel* viewModel() const;
    QList<LanPeerRowView*> rowViews() const;

private:
    void onPropertyChanged(const QString& name);
    void onSettingsChanged(const QString& name);
    void syncRows();
    void retranslate();
    void bind(const QString& property, std::function<void()> update);

    QPointer<LanSyncSectionViewModel> model_;
    QPointer<SettingsViewModel> settings_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<LanPeerRowView*> rowViews_;
    QHash<QString, QList<std::function<void()>>> updaters_;
    QHash<QString, QList<std::function<void()>>> settingsUpdaters_;
    QList<std::function<void()>> retexters_;
};

} // namespace qb
