#include "app/viewmodels/WindowConfiguration.h"

#include "core/configuration/SettingsStore.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QPointer>

namespace qb {

WindowConfiguration::WindowConfiguration(Settings settings, SettingsStore* store,
                                         std::shared_ptr<IDelayScheduler> scheduler, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), store_(store), scheduler_(std::move(scheduler)) {}

WindowConfiguration::~WindowConfiguration() {
    dispose();
}

bool WindowConfiguration::saveSections(const QStringList& sections) {
    if (!store_)
        return false;
    settings_ = store_->saveSections(settings_, sections);
    Q_EMIT merged();
    return true;
}

void WindowConfiguration::updateSection(const QString& section,
                                        const std::function<void(Settings&)>& change) {
    if (store_)
        settings_ = store_->updateSection(settings_, section, change);
    else
        change(settings_);
    Q_EMIT merged();
}

void WindowConfiguration::scheduleSave() {
    if (suppressSaving_ || disposed_ || !store_)
        return;
    if (pendingSave_)
        pendingSave_->dispose();
    QPointer<WindowConfiguration> self(this);
    pendingSave_ = scheduler_->schedule(saveDebounce, [self] {
        if (self && !self->disposed_) {
            self->pendingSave_.reset();
            if (self->runtimeSave_)
                self->runtimeSave_();
        }
    });
}

void WindowConfiguration::cancelPendingSave() {
    if (pendingSave_) {
        pendingSave_->dispose();
        pendingSave_.reset();
    }
}

void WindowConfiguration::dispose() {
    disposed_ = true;
    cancelPendingSave();
}

} // namespace qb
