#pragma once

#include <QPointer>
#include <QString>

namespace qb {

class SettingsViewModel;

// A progress sink for the status line of the settings window's sync tab. Report runs on
// the UI thread and sets the text at once; a model that has gone takes nothing.
class SyncStatusProgress {
public:
    explicit SyncStatusProgress(SettingsViewModel* owner);
    void report(const QString& text) const;

private:
    QPointer<SettingsViewModel> owner_;
};

} // namespace qb
