#pragma once

#include "core/loc/Loc.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace qb {

class IDelayHandle;
class IDelayScheduler;

// The status text of a main window and the window title that shows it. A text shown
// for some seconds is cleared by a delay-scheduler timer; a generation counter makes
// a late clearing of an older text harmless, so no timer needs cancelling to be safe.
// A text given by its catalog key is kept with the key and its arguments, so that a
// change of language re-texts the title while the text is shown. UI thread only.
class StatusLine final : public QObject {
    Q_OBJECT

public:
    StatusLine(std::shared_ptr<IDelayScheduler> scheduler, QObject* parent = nullptr);
    ~StatusLine() override;

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }
    // A null text is an argument error naming "text", negative seconds one naming
    // "seconds"; seconds > 0 clear the text after that time unless a newer one came.
    void show(const QString& text, double seconds);
    // The catalog's text of key with args, as show would show it; retranslate gives
    // it again in the language of the moment.
    void showCatalogText(const QString& key, const LocArgs& args, double seconds);
    // A text shown by its catalog key is read again; any other text stays.
    void retranslate();
    void clear();
    // Drops the pending clearing; nothing is cleared later.
    void dispose();

Q_SIGNALS:
    // The title changes first, then the text.
    void titleChanged();
    void textChanged();

private:
    void setText(const QString& text);
    void cancelClearing();

    std::shared_ptr<IDelayScheduler> scheduler_;
    std::shared_ptr<IDelayHandle> clearing_;
    quint32 generation_ = 0;
    // The key and arguments of the text shown, when it came from the catalog.
    std::optional<std::pair<QString, LocArgs>> catalogText_;
    QString title_;
    QString text_;
    bool disposed_ = false;
};

} // namespace qb
