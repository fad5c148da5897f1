#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// The minified bytes of a file, or the reason the minifier refused it.
struct MinifyResult {
    std::optional<QByteArray> content;
    std::optional<QString> refusal;

    bool isMinified() const { return content.has_value(); }
    // A non-empty reason is required (argument error naming "reason").
    static MinifyResult refused(const QString& reason);
    static MinifyResult minified(const QByteArray& content);
    bool operator==(const MinifyResult&) const = default;
};

} // namespace qb
