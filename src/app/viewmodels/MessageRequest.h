#pragma once

#include <QString>
#include <optional>

namespace qb {

enum class MessageIcon { None = 0, Information = 1, Warning = 2, Critical = 3, Question = 4 };

// How a view model asks its window for a plain message with one OK button.
struct MessageRequest {
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::None;
    std::optional<QString> linkUrl;

    bool operator==(const MessageRequest&) const = default;
};

} // namespace qb
