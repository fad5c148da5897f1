#include "app/viewmodels/WindowConfiguration.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/configuration/SettingsStore.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/scheduling/ProcessEnd.h"

#include <QPointer>

namespace qb {

namespace {

// What an awaited save hands back holds its sections as they were when it was asked
// for; the window may have changed them since (settings it accepted while the write
// waited for the lock), and a later save must write those. The same goes for the sections
// of the saves asked for after it and not yet done: the file still holds their older
// values, which would otherwise replace the window's newer ones (a hidden-files save
// that ran after the save of one folder and before that of the next would bring the
// first folder back). The other sections are the file's reading, where other windows'
// saves arrive.
void keepNewerSections(const Settings& current, Settings& result, const QStringList& sections) {
    for (const QString& name : sections) {
        if (name == QLatin1String("general")) {
            result.general = current.general;
            result.hasExplicitLanguage = current.hasExplicitLanguage;
        } else if (name == QLatin1String("window")) {
            result.window = current.window;
        } else if (name == QLatin1String("panels")) {
            result.panels = current.panels;
        } else if (name == QLatin1String("dialogs")) {
            result.dialogs = current.dialogs;
        } else if (name == QLatin1String("shortcuts")) {
            result.shortcuts = current.shortcuts;
        }
    }
}

} // namespace

WindowConfiguration::WindowConfiguration(Settings settings, SettingsStore* store,
                                         std::shared_ptr<IDelayScheduler> scheduler, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), store_(store), scheduler_(std::move(scheduler)),
      writer_(std::make_unique<QThreadPool>()) {
    writer_->setMaxThreadCount(1);
}

WindowConfiguration::~WindowConfiguration() {
    dispose();
    // A write still running is data: it goes on without this window, after a wait as
    // long as a closing window's, unless the close already waited that long.
    if (!writer_->waitForDone(leftWriting_ ? 0 : int(closeWait.count())))
        ProcessEnd::adopt(std::move(writer_));
}

bool WindowConfiguration::saveSections(const QStringList& sections) {
    if (!store_)
        return false;
    writer_->waitForDone();
    const quint64 write = ++issued_;
    take(write, store_->saveSections(settings_, sections));
    return true;
}

void WindowConfiguration::saveSectionsOnClose(const QStringList& sections) {
    if (!store_)
        return;
    const quint64 write = ++issued_;
    // Read here only once the writer has finished it.
    auto result = std::make_shared<std::optional<Settings>>();
    writer_->start([store = store_, settings = settings_, sections, result] {
        try {
            result->emplace(store->saveSections(settings, sections));
        } catch (...) {
            // Only running out of memory comes here; the store logs its other failures.
        }
    });
    leftWriting_ = !writer_->waitForDone(int(closeWait.count()));
    if (!leftWriting_ && *result)
        take(write, std::move(**result));
}

void WindowConfiguration::updateSection(const QString& section,
                                        const std::function<void(Settings&)>& change) {
    if (!store_) {
        change(settings_);
        Q_EMIT merged();
        return;
    }
    writer_->waitForDone();
    const quint64 write = ++issued_;
    take(write, store_->updateSection(settings_, section, change));
}

Task<void> WindowConfiguration::saveSectionsAsync(QStringList sections) {
    if (!store_)
        co_return;
    const quint64 write = ++issued_;
    for (const QString& name : sections)
        ++pendingSections_[name];
    auto saving =
        WorkerTask::run(writer_.get(), nullptr, {}, [store = store_, settings = settings_, sections] {
            return store->saveSections(settings, sections);
        });
    const QPointer<WindowConfiguration> self(this);
    std::optional<Settings> result;
    try {
        result.emplace(co_await std::move(saving));
    } catch (...) {
        if (self)
            self->finishPending(sections);
        throw;
    }
    finishPending(sections);
    keepNewerSections(settings_, *result, sections + pendingSectionNames());
    take(write, std::move(*result));
}

Task<void> WindowConfiguration::updateSectionAsync(QString section, std::function<void(Settings&)> change) {
    if (!store_) {
        change(settings_);
        Q_EMIT merged();
        co_return;
    }
    const quint64 write = ++issued_;
    auto updating =
        WorkerTask::run(writer_.get(), nullptr, {},
                        [store = store_, settings = settings_, section, change = std::move(change)] {
                            return store->updateSection(settings, section, change);
                        });
    Settings result = co_await std::move(updating);
    keepNewerSections(settings_, result, pendingSectionNames());
    take(write, std::move(result));
}

void WindowConfiguration::finishPending(const QStringList& sections) {
    for (const QString& name : sections) {
        const auto found = pendingSections_.find(name);
        if (found != pendingSections_.end() && --found.value() <= 0)
            pendingSections_.erase(found);
    }
}

QStringList WindowConfiguration::pendingSectionNames() const {
    return pendingSections_.keys();
}

void WindowConfiguration::take(quint64 write, Settings result) {
    if (const std::optional<int> line = store_ ? store_->takeMalformedNotice() : std::nullopt)
        Q_EMIT fileMalformed(store_->settingsPath(), *line);
    // Writes finish in the order they were asked for, so one taken after this was asked
    // for read the file later. The copy given up holds every saved connection: it is
    // freed on a worker.
    if (write < taken_) {
        WorkerTask::release(std::move(result));
        return;
    }
    taken_ = write;
    WorkerTask::release(std::exchange(settings_, std::move(result)));
    Q_EMIT merged();
}

void WindowConfiguration::scheduleSave() {
    if (suppressSaving_ || disposed_ || !store_)
        return;
    if (pendingSave_)
        pendingSave_->dispose();
    // The timer may fire after the window has gone.
    pendingSave_ = scheduler_->schedule(saveDebounce, whileAlive(this, [this] {
                                            if (disposed_)
                                                return;
                                            pendingSave_.reset();
                                            if (runtimeSave_)
                                                runtimeSave_();
                                        }));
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
