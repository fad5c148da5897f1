/*
 * Keeps a status text and a window title built from it. Showing, clearing and retranslating all go
 * through setText, which updates both and signals only real changes. Each show or clear raises
 * generation_, and a timed clearing acts only while the number it captured is still current.
 */
#include "app/viewmodels/StatusLine.h"

#include "app/AppInfo.h"
#include "app/viewmodels/OwnedCallback.h"
#include "core/Exception.h"
#include "core/loc/DisplayName.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QPointer>

#include <cmath>

namespace qb {

namespace {

QString baseTitle() {
    return AppInfo::name() + QLatin1Char(' ') + AppInfo::version();
}

} // namespace

StatusLine::StatusLine(std::shared_ptr<IDelayScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)), title_(baseTitle()) {}

StatusLine::~StatusLine() {
    dispose();
}

void StatusLine::setText(const QString& text) {
    if (text == text_)
        return;
    const QString base = baseTitle();
    const QString title = text.isEmpty() ? base : base + QStringLiteral(" \u2014 ") + DisplayName::of(text);
    // Two texts can give the same title, so this is tested apart from the text. During
    // titleChanged, text() still returns the old value.
    if (title != title_) {
        title_ = title;
        Q_EMIT titleChanged();
    }
    text_ = text;
    Q_EMIT textChanged();
}

void StatusLine::cancelClearing() {
    if (clearing_) {
        clearing_->dispose();
        clearing_.reset();
    }
}

void StatusLine::show(const QString& text, double seconds) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    // NaN needs its own test, since NaN < 0 is false. Both checks run before any state changes, so
    // a rejected call leaves the shown text and its timer alone.
    if (seconds < 0 || std::isnan(seconds))
        throw ArgumentOutOfRangeException(QStringLiteral("seconds"), QString::number(seconds),
                                          QStringLiteral("The time must not be negative."));
    cancelClearing();
    const quint32 generation = ++generation_;
    catalogText_.reset();
    setText(text);
    if (seconds > 0) {
        // Rounded to whole milliseconds: 2.5 gives 2500. With zero seconds no timer starts and the
        // text stays until it is replaced or cleared.
        const auto delay = std::chrono::milliseconds(std::llround(seconds * 1000));
        // The timer may fire after the status line has gone.
        clearing_ = scheduler_->schedule(delay, whileAlive(this, [this, generation] {
                                             if (!disposed_ && generation_ == generation) {
                                                 catalogText_.reset();
                                                 setText(QString(QLatin1String("")));
                                             }
                                         }));
    }
}

void StatusLine::showCatalogText(const QString& key, const LocArgs& args, double seconds) {
    show(Loc::tr(key, args), seconds);
    // Must follow show(), which resets catalogText_; set earlier, the key would be lost and
    // retranslate() would do nothing.
    catalogText_.emplace(key, args);
}

void StatusLine::retranslate() {
    if (catalogText_ && !disposed_)
        setText(Loc::tr(catalogText_->first, catalogText_->second));
}

void StatusLine::clear() {
    cancelClearing();
    ++generation_;
    catalogText_.reset();
    setText(QString(QLatin1String("")));
}

void StatusLine::dispose() {
    disposed_ = true;
    cancelClearing();
}

} // namespace qb
