/*
 * Maps each kind of difference to the catalog key of its text. The switch has no default label, so
 * a compiler can warn when a new enumerator has no key.
 */
#include "core/compare/DirectoryDifferenceKinds.h"

#include "core/Exception.h"

namespace qb {

QString DirectoryDifferenceKinds::translationKey(DirectoryDifferenceKind kind) {
    switch (kind) {
    case DirectoryDifferenceKind::MissingLeft:
        return QStringLiteral("compare.diff.missing_left");
    case DirectoryDifferenceKind::MissingRight:
        return QStringLiteral("compare.diff.missing_right");
    case DirectoryDifferenceKind::TypeMismatch:
        return QStringLiteral("compare.diff.type_mismatch");
    case DirectoryDifferenceKind::SizeMismatch:
        return QStringLiteral("compare.diff.size_mismatch");
    case DirectoryDifferenceKind::ModifiedMismatch:
        return QStringLiteral("compare.diff.modified_mismatch");
    case DirectoryDifferenceKind::ContentMismatch:
        return QStringLiteral("compare.diff.content_mismatch");
    case DirectoryDifferenceKind::ReadError:
        return QStringLiteral("compare.diff.read_error");
    }
    // Every enumerator has returned by now, so only a number cast to the type gets here, such as
    // 7. It is refused, with the number in the exception, where DirectoryDifference::toString
    // would print it.
    throw ArgumentOutOfRangeException(QStringLiteral("kind"), QString::number(int(kind)),
                                      QStringLiteral("Nieznany rodzaj różnicy."));
}

} // namespace qb
