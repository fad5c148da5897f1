#pragma once

#include "core/burning/IDiscBurner.h"
#include "core/platform/ProcessRequest.h"

#include <QStringList>
#include <memory>

namespace qb {

class IProcessRunner;

// Burns data discs on macOS through drutil. The sources are staged in a private folder
// ("burn-" + 32 hex digits under the staging root, then a folder named after the label),
// cloned where the volume can (no data copied) and copied otherwise; links are staged
// as links and never followed. The staged folder is measured with "drutil size", checked
// against a fresh inspection of the medium and burned through the script program, so
// drutil sees a terminal and prints its progress. The "burn-" folder is deleted however
// the burn ends. It builds everywhere so it can be tested with a recording runner.
class DrutilDiscBurner : public IDiscBurner {
public:
    DrutilDiscBurner(std::shared_ptr<IProcessRunner> runner, QString stagingRoot,
                     QString scriptProgram = QStringLiteral("/usr/bin/script"));

    QList<DiscDrive> listDrives(const CancellationToken& token) override;
    DiscMedia inspectMedia(const DiscDrive& drive, const CancellationToken& token) override;
    void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
              const CancellationToken& token) override;

    const QString& stagingRoot() const { return stagingRoot_; }
    // "drutil" with a time-out of 300 s; a program that cannot be started is
    // ToolMissing ("drutil").
    ProcessResult run(const QStringList& arguments, const CancellationToken& token);

    static QStringList burnArguments(const DiscBurnRequest& request, const QString& stagingPath);
    // Every source under its last path component inside stagingPath, which is created.
    static void stage(const QStringList& sourcePaths, const QString& stagingPath,
                      const CancellationToken& token);
    // A directory tree copied without following links: links are made again as links.
    static void copyDirectory(const QString& source, const QString& target, const CancellationToken& token);
    // clonefile(2) on macOS, the FICLONE ioctl for a regular file on Linux; false where
    // neither works (the caller copies then).
    static bool cloneFile(const QString& source, const QString& target);
    // Deletes the folder and everything in it without following links; errors are
    // swallowed.
    static void tryDelete(const QString& folder);

private:
    std::shared_ptr<IProcessRunner> runner_;
    QString stagingRoot_;
    QString scriptProgram_;
};

} // namespace qb
