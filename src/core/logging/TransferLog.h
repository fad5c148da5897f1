#pragma once

#include "core/configuration/EnvironmentLookup.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

namespace qb {

// The program's one diagnostic log: failed transfer items, minifier refusals, notes of
// the remote file systems and everything the LAN work wants to leave behind, one
// time-stamped line per event in "transfers.log". Every line opens, appends and closes
// the file, rotating it into three numbered copies at the size limit. Logging must never
// disturb the work it describes, so the first failed write stops the log for the rest
// of the instance's life instead of raising anything.
class TransferLog {
public:
    static constexpr qint64 defaultSizeLimit = 2 * 1024 * 1024;
    static constexpr int rotatedCopies = 3;

    // An empty path is an argument error naming "path".
    explicit TransferLog(QString path, bool enabled = true, qint64 sizeLimit = defaultSizeLimit);

    // The program's log: path from the process environment and the configuration
    // directory, enabled flag from the process environment, 2 MiB limit.
    static std::unique_ptr<TransferLog> createDefault();
    // The process-wide log made from createDefault on first use; shared by every
    // component that is not given another log.
    static TransferLog& shared();

    // "QUILLBARROW_TRANSFER_LOG_DIR" ("~" expanded) when set and not empty, else
    // configDirectory/logs.
    static QString resolveDirectory(const EnvironmentLookup& environment, const QString& configDirectory);
    static QString resolvePath(const EnvironmentLookup& environment, const QString& configDirectory);
    // Off only for "0", "false", "no", "off" in "QUILLBARROW_TRANSFER_LOG" (trimmed, any case).
    static bool isEnabled(const EnvironmentLookup& environment);

    const QString& path() const { return path_; }
    bool enabled() const { return enabled_; }
    qint64 sizeLimit() const { return sizeLimit_; }
    bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

    // Appends "yyyy-MM-dd HH:mm:ss.zzz [category] message\n". Control characters in
    // the message and category are escaped so that one event is always one line.
    // Never throws for input/output reasons.
    void write(const QString& message, const QString& category);
    // Moves copy 2 to 3, 1 to 2 and the log to 1 once the log has reached the limit.
    void rotateIfNeeded();
    QString backupPath(int number) const;

    // The escaping applied to data before it becomes part of a line.
    static QString escapeControlCharacters(const QString& text);

private:
    void rotateLocked();

    QString path_;
    bool enabled_;
    qint64 sizeLimit_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
};

} // namespace qb
