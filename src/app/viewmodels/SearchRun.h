#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchWalker.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace qb {

// One background walk of a search window: the work runs on the thread pool and hands
// hits over through a locked buffer; a short UI timer takes them out in batches, so a
// list of 200,000 results costs a few hundred inserts instead of one per row. After the
// work ended (completed, cancelled or failed: the window does not tell them apart) the
// last batch is handed on, then finished. The worker touches only the shared buffer,
// never the window's models.
class SearchRun final : public QObject {
    Q_OBJECT

public:
    static constexpr int flushIntervalMs = 40;
    using Push = std::function<void(SearchHit)>;
    using Work = std::function<void(const Push& push, const CancellationToken& token)>;

    SearchRun(Work work, std::function<void(QList<SearchHit>)> batch, std::function<void()> finished,
              QObject* parent = nullptr);
    ~SearchRun() override;

    void cancel();
    bool isCancelled() const;
    // Blocks until the worker has returned (it checks the token at every entry).
    void waitForWorker();

    // Whether the root's .qbignore rules exist and are on by default; rules that cannot
    // be read count as none. Read off the UI thread.
    static QCoro::Task<bool> rulesOnByDefaultAsync(QObject* context, FileSystemPtr fileSystem,
                                                   QString rootPath);
    // The walk's skip test for the root's .qbignore rules, or none without rules. Runs on
    // the worker.
    static SearchWalker::SkipTest ignoreSkip(const FileSystemPtr& fileSystem, const QString& root,
                                             const CancellationToken& token);

private:
    struct Shared;
    void drain();

    std::shared_ptr<Shared> shared_;
    std::function<void(QList<SearchHit>)> batch_;
    std::function<void()> finished_;
    QTimer timer_;
    bool done_ = false;
};

} // namespace qb
