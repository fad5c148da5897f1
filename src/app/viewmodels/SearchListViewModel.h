#pragma once

#include "app/viewmodels/SearchFormats.h"
#include "app/viewmodels/SearchRun.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"

#include "app/viewmodels/Task.h"
#include <QObject>
#include <QString>

namespace qb {

// What the file search and the search for changed files share as models: the root they
// search (on a new root the ignore rules are on when the root has them), one run at a
// time on a worker thread (SearchRun), the searching state with its button text, the
// status at the start, at every tenth find and at the end (a cancelled run keeps its
// rows and says that it was cancelled, with what it found until then), Escape, the close request and a row's
// activation. Each window's texts lie under its own catalog prefix. Every property change is announced
// through propertyChanged with the property's name. UI thread only.
class SearchListViewModel : public QObject {
    Q_OBJECT

public:
    ~SearchListViewModel() override;

    bool isSearching() const { return isSearching_; }
    bool filtersEnabled() const { return !isSearching_; }
    QString searchButtonText() const;
    bool searchEnabled() const { return searchEnabled_; }
    bool removeEnabled() const { return removeEnabled_; }
    const QString& statusText() const { return statusText_; }
    bool useQbignore() const { return useQbignore_; }
    void setUseQbignore(bool value);
    const FileSystemPtr& fileSystem() const { return fileSystem_; }
    const QString& rootPath() const { return rootPath_; }

    // A missing file system or root is an argument error naming "fileSystem" or "rootPath".
    Task<void> prepareSearchAsync(FileSystemPtr fileSystem, QString rootPath);
    void searchOrCancel();
    void cancelSearch();
    void escape();
    void requestClose();
    // Cancels a running search and waits for its worker, at most SearchRun::closeWait:
    // the window is going.
    void shutdown();

Q_SIGNALS:
    void propertyChanged(const QString& name);
    void fileActivated(const qb::SearchFileActivation& activation);
    void closeRequested();
    // A run ended (completed, cancelled or failed).
    void searchFinished();

protected:
    // How a number of finds reads in the current language ("1 item", "5 files").
    using CountWords = QString (*)(qint64 count);
    // keyPrefix names the window's texts: "<prefix>.search_button", ".cancel_button",
    // ".status_searching", ".status_done", ".status_cancelled" and ".status_list_count";
    // the end texts take their count through countWords.
    SearchListViewModel(QString keyPrefix, CountWords countWords, QObject* parent);

    template <typename T> void set(T& member, const T& value, const char* name) {
        if (member == value)
            return;
        member = value;
        Q_EMIT propertyChanged(QString::fromLatin1(name));
    }

    // A new root: its rows go, and what belongs to a root starts over.
    virtual void resetForNewRoot() = 0;
    // A run when idle with a root: the subclass clears its rows and calls beginRun.
    virtual void startSearch() = 0;
    virtual void updateActionState() = 0;

    bool canStart() const { return !isSearching_ && fileSystem_ && !rootPath_.isEmpty(); }
    // Starts a run whose finds gather in a Batch (see SearchRunOf); hand gets each batch
    // on the UI thread, lists it and calls countFound.
    template <typename Batch>
    void beginRun(SearchRun::Work work, Batch empty, typename SearchRunOf<Batch>::Add add,
                  typename SearchRunOf<Batch>::Hand hand) {
        enterRun();
        run_ = new SearchRunOf<Batch>(
            std::move(work), std::move(empty), std::move(add), std::move(hand), [this] { finishRun(); },
            this);
    }
    void countFound(int added);
    void showListCount(int count);
    void activate(const QString& directoryPath, const QString& name);
    void setStatusText(const QString& text);
    void setRemoveEnabled(bool value);
    // Search is the button's cancel during a run, disabled once a cancel is pending.
    void updateSearchEnabled();

private:
    void enterRun();
    void finishRun();
    void setIsSearching(bool value);
    QString countedText(const char* suffix, qint64 count) const;

    QString keyPrefix_;
    CountWords countWords_;
    bool isSearching_ = false;
    bool cancelRequested_ = false;
    bool searchEnabled_ = true;
    bool removeEnabled_ = false;
    bool useQbignore_ = false;
    QString statusText_;
    FileSystemPtr fileSystem_;
    QString rootPath_;
    SearchRun* run_ = nullptr;
    int foundCount_ = 0;
};

} // namespace qb
