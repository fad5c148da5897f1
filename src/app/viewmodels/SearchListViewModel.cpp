/*
 * Drives one search from start to end for its subclasses. prepareSearchAsync stores the root,
 * searchOrCancel calls the subclass's startSearch, and beginRun goes through enterRun before it
 * creates the run. Batches then raise the count through countFound, and finishRun brings the model
 * back to idle. A cancel only marks the request and asks the run to stop, so the model stays in
 * the searching state until finishRun.
 */
#include "app/viewmodels/SearchListViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QMetaMethod>
#include <QPointer>

namespace qb {

SearchListViewModel::SearchListViewModel(QString keyPrefix, CountWords countWords, QObject* parent)
    : QObject(parent), keyPrefix_(std::move(keyPrefix)), countWords_(countWords) {}

SearchListViewModel::~SearchListViewModel() {
    // This may be a second call: shutdown leaves run_ in place, so a run that has not finished is
    // cancelled and waited for again.
    shutdown();
}

QString SearchListViewModel::searchButtonText() const {
    return Loc::tr(keyPrefix_ +
                   (isSearching_ ? QStringLiteral(".cancel_button") : QStringLiteral(".search_button")));
}

void SearchListViewModel::setUseQbignore(bool value) {
    set(useQbignore_, value, "UseQbignore");
}

Task<void> SearchListViewModel::prepareSearchAsync(FileSystemPtr fileSystem, QString rootPath) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (rootPath.isNull())
        throw ArgumentNullException(QStringLiteral("rootPath"));
    // File systems are compared by pointer, so another object for the same place counts as a new
    // root, while preparing the same pair again skips the reset and keeps the user's ignore
    // setting.
    const bool isNew = fileSystem.get() != fileSystem_.get() || rootPath != rootPath_;
    // Stored before the reset and the co_await, so that resetForNewRoot already sees the new root.
    fileSystem_ = fileSystem;
    rootPath_ = rootPath;
    if (isNew) {
        resetForNewRoot();
        auto loading = SearchRun::rulesOnByDefaultAsync(this, fileSystem, rootPath);
        const bool onByDefault = co_await std::move(loading);
        setUseQbignore(onByDefault);
    }
    // Preparing the same root again does not stop a run, and the run's status text must then stay.
    if (!isSearching_)
        setStatusText({});
    updateActionState();
}

void SearchListViewModel::searchOrCancel() {
    if (isSearching_)
        cancelSearch();
    else
        startSearch();
}

void SearchListViewModel::enterRun() {
    setIsSearching(true);
    cancelRequested_ = false;
    set(searchEnabled_, true, "SearchEnabled");
    foundCount_ = 0;
    setStatusText(countedText(".status_searching", 0));
    updateActionState();
}

void SearchListViewModel::countFound(int added) {
    const int before = foundCount_;
    foundCount_ += added;
    // The first multiple of ten above the old count. With 7 before and 15 added, first is 10 and
    // the total 22, so the loop sets the texts for 10 and 20; with 10 before, it starts at 20.
    const int first = (before / 10 + 1) * 10;
    if (first > foundCount_)
        return;
    // A batch of thousands of finds sets hundreds of texts: the catalog is asked once, and
    // the template is filled once with a mark where the count goes, a noncharacter that
    // no catalog text holds; each text is then the pieces around the mark and its count.
    const QString searching = Loc::tr(keyPrefix_ + QStringLiteral(".status_searching"));
    const QChar mark(0xFFFF);
    QStringList pieces;
    // If the text did hold the mark, splitting would cut it in the wrong place; pieces then stays
    // empty and each count is formatted in full.
    if (!searching.contains(mark))
        pieces = Loc::formatNamed(searching, {{QStringLiteral("count"), QString(mark)}}).split(mark);
    for (int count = first; count <= foundCount_; count += 10) {
        if (pieces.isEmpty())
            setStatusText(Loc::formatNamed(searching, {{QStringLiteral("count"), QString::number(count)}}));
        else
            setStatusText(pieces.join(QString::number(count)));
    }
}

void SearchListViewModel::finishRun() {
    if (run_) {
        // The run itself holds the callback that leads here, so it is deleted later from the event
        // loop, not while its own code may be on the stack.
        run_->deleteLater();
        run_ = nullptr;
    }
    // Kept in a local because the flag is cleared before the end text is chosen.
    const bool cancelled = cancelRequested_;
    cancelRequested_ = false;
    setIsSearching(false);
    set(searchEnabled_, true, "SearchEnabled");
    setStatusText(Loc::tr(
        keyPrefix_ + (cancelled ? QStringLiteral(".status_cancelled") : QStringLiteral(".status_done")),
        {{QStringLiteral("count"), countWords_(foundCount_)}}));
    updateActionState();
    // Emitted last, when run_ is null and the model is idle, so a listener can start the next run
    // at once.
    Q_EMIT searchFinished();
}

void SearchListViewModel::cancelSearch() {
    if (!isSearching_)
        return;
    // Stays set until finishRun, which picks the cancelled text by it; the button is disabled for
    // that time.
    cancelRequested_ = true;
    set(searchEnabled_, false, "SearchEnabled");
    if (run_)
        run_->cancel();
}

void SearchListViewModel::escape() {
    if (isSearching_)
        cancelSearch();
    else
        requestClose();
}

void SearchListViewModel::requestClose() {
    Q_EMIT closeRequested();
}

void SearchListViewModel::shutdown() {
    if (!run_)
        return;
    run_->cancel();
    run_->waitForWorker();
}

void SearchListViewModel::showListCount(int count) {
    setStatusText(countedText(".status_list_count", count));
}

void SearchListViewModel::activate(const QString& directoryPath, const QString& name) {
    // Without a listener no activation record is built.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SearchListViewModel::fileActivated)))
        return;
    Q_EMIT fileActivated(SearchFileActivation{directoryPath, name});
}

void SearchListViewModel::setStatusText(const QString& text) {
    set(statusText_, text, "StatusText");
}

void SearchListViewModel::setRemoveEnabled(bool value) {
    set(removeEnabled_, value, "RemoveEnabled");
}

void SearchListViewModel::updateSearchEnabled() {
    set(searchEnabled_, !cancelRequested_ || !isSearching_, "SearchEnabled");
}

void SearchListViewModel::setIsSearching(bool value) {
    if (isSearching_ == value)
        return;
    isSearching_ = value;
    // The filters' state and the button text are derived from isSearching_, so their changes are
    // announced here too.
    Q_EMIT propertyChanged(QStringLiteral("IsSearching"));
    Q_EMIT propertyChanged(QStringLiteral("FiltersEnabled"));
    Q_EMIT propertyChanged(QStringLiteral("SearchButtonText"));
}

QString SearchListViewModel::countedText(const char* suffix, qint64 count) const {
    return Loc::tr(keyPrefix_ + QString::fromLatin1(suffix),
                   {{QStringLiteral("count"), QString::number(count)}});
}

} // namespace qb
