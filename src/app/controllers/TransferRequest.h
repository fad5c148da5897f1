#pragma once

#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferRecords.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace qb {

class FilePanelViewModel;

// One copy or move between two file systems, built from the panels, a drop, pasted
// local paths or a separate session, and carried unchanged through the transfer flow.
// Derived requests are copies with single members changed. Panels and file systems
// compare by identity; the text form leaves out the two members that only a dialog
// or a separate session sets.
struct TransferRequest {
    TransferOperation operation = TransferOperation::Copy;
    FileSystemPtr sourceFileSystem;
    QList<FileEntry> entries;
    FileSystemPtr targetFileSystem;
    QString targetDirectory;
    FilePanelViewModel* sourcePanel = nullptr;
    FilePanelViewModel* targetPanel = nullptr;
    bool clearSourceSelection = false;
    QStringList selectedPaths;
    std::optional<qint32> preferredRow;
    bool askTarget = false;
    bool allowOperationChoice = false;

    // The destination as typed or as a separate session carries it; none: derived from
    // targetDirectory.
    std::optional<QString> targetOverride;
    // None: the directories' own configuration decides.
    std::optional<bool> applyIgnoreRules;

    bool operator==(const TransferRequest&) const = default;
    QString toString() const;
};

} // namespace qb
