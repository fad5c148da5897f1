#pragma once

#include <QString>

namespace qb {

// What a screen reader gets of a drawn text control: the lines it shows, joined by line
// feeds, with the caret and the selection as offsets into that text (UTF-16 units). The
// caret is -1 while it lies off screen; an empty selection has start equal to end.
struct AccessibleTextContent {
    QString text;
    int caret = -1;
    int selectionStart = 0;
    int selectionEnd = 0;
    bool operator==(const AccessibleTextContent&) const = default;
};

// A control whose own drawing a screen reader cannot see, telling it the text on screen.
class IAccessibleTextSource {
public:
    virtual ~IAccessibleTextSource() = default;
    virtual AccessibleTextContent accessibleContent() const = 0;
    virtual bool isAccessibleReadOnly() const = 0;
};

} // namespace qb
