/*
 * Picks a localized text for a DiscBurnException by its kind and fills in the tool name, the sizes
 * or the raw message that the text needs.
 */
#include "app/viewmodels/DiscBurnMessages.h"

#include "core/burning/DiscBurnException.h"
#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"

namespace qb {

namespace {

// A negative byte count is shown as zero, so the differences that describe works out never print
// as a negative size.
QString size(qint64 bytes) {
    return DriveList::formatDriveSize(bytes < 0 ? 0 : bytes);
}

} // namespace

QString DiscBurnMessages::describe(const DiscBurnException& error) {
    switch (error.kind()) {
    case DiscBurnErrorKind::Unsupported:
        return Loc::tr(QStringLiteral("error.burn_unsupported"));
    case DiscBurnErrorKind::ToolMissing:
        return Loc::tr(QStringLiteral("error.burn_tool_missing"), {{QStringLiteral("tool"), error.tool()}});
    case DiscBurnErrorKind::NoDrives:
        return Loc::tr(QStringLiteral("dialog.burn.no_drives"));
    case DiscBurnErrorKind::NoMedia:
        return Loc::tr(QStringLiteral("error.burn_no_media"));
    case DiscBurnErrorKind::NotWritable:
        return Loc::tr(QStringLiteral("error.burn_not_writable"));
    case DiscBurnErrorKind::TooLarge:
        // The missing amount is required minus available: 700 bytes required with 650 free gives
        // 50 missing.
        return Loc::tr(QStringLiteral("error.burn_too_large"),
                       {{QStringLiteral("size"), size(error.requiredBytes())},
                        {QStringLiteral("missing"), size(error.requiredBytes() - error.availableBytes())},
                        {QStringLiteral("free"), size(error.availableBytes())}});
    // Failed leaves the switch for the general text below, which carries the exception's own
    // message.
    case DiscBurnErrorKind::Failed:
        break;
    }
    return Loc::tr(QStringLiteral("error.burn_text"), {{QStringLiteral("error"), error.message()}});
}

} // namespace qb
