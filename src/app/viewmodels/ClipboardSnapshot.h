#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

enum class ClipboardContentKind { Text = 0, Image = 1, Html = 2, RichText = 3, Pdf = 4 };

// One pasteable form of the clipboard: what kind it is and the bytes of its file.
struct ClipboardForm {
    ClipboardContentKind kind = ClipboardContentKind::Text;
    QByteArray data;

    QString extension() const;
    bool operator==(const ClipboardForm&) const = default;
};

// One reading of the system clipboard: either local file paths, or the forms that can
// be saved as a file together with the plain text (none when there was none).
struct ClipboardSnapshot {
    QStringList filePaths;
    QList<ClipboardForm> forms;
    std::optional<QString> text;

    bool isEmpty() const { return filePaths.isEmpty() && forms.isEmpty(); }
    bool operator==(const ClipboardSnapshot&) const = default;
};

} // namespace qb
