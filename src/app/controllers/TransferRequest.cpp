/*
 * Renders a transfer request as one line of text, with file systems and panels shown by address,
 * since identity is what tells them apart.
 */
#include "app/controllers/TransferRequest.h"

namespace qb {

namespace {

QString pointerText(const void* pointer) {
    return pointer ? QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(pointer), 0, 16)
                   : QStringLiteral("null");
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString TransferRequest::toString() const {
    QStringList entryTexts;
    for (const FileEntry& entry : entries)
        entryTexts.append(entry.toString());
    // The first arg() call fills markers 1 to 9 in one pass and the second fills 10 to 12, the
    // lowest ones then left. A new field therefore has to be added to the text and to the matching
    // place in these calls. A missing preferred row is written as empty text.
    return QStringLiteral(
               "TransferRequest { Operation = %1, SourceFileSystem = %2, Entries = [%3], "
               "TargetFileSystem = %4, TargetDirectory = %5, SourcePanel = %6, TargetPanel = %7, "
               "ClearSourceSelection = %8, SelectedPaths = [%9], PreferredRow = %10, AskTarget = %11, "
               "AllowOperationChoice = %12 }")
        .arg(operation == TransferOperation::Move ? QStringLiteral("Move") : QStringLiteral("Copy"),
             pointerText(sourceFileSystem.get()), entryTexts.join(QStringLiteral(", ")),
             pointerText(targetFileSystem.get()), targetDirectory, pointerText(sourcePanel),
             pointerText(targetPanel), boolText(clearSourceSelection),
             selectedPaths.join(QStringLiteral(", ")))
        .arg(preferredRow ? QString::number(*preferredRow) : QString(), boolText(askTarget),
             boolText(allowOperationChoice));
}

} // namespace qb
