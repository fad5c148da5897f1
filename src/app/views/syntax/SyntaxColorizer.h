#pragma once

#include "app/views/editor/DocumentColorizingTransformer.h"
#include "app/views/editor/TextChange.h"
#include "app/views/editor/TextVersion.h"
#include "core/syntax/SyntaxStyle.h"

#include <QBrush>
#include <QHash>
#include <QList>
#include <optional>
#include <utility>

namespace qb {

class TextDocument;

// Paints the tokens of the last highlighting pass. Between passes the text keeps
// changing, so the tokens stay at the version they were computed on and every offset
// is carried through the edits made since (the change list is collected once per
// document version); a line finds its first token by binary search. A change that
// replaced the whole text makes the tokens unmappable: nothing is painted until the
// next pass.
class SyntaxColorizer : public DocumentColorizingTransformer {
public:
    const QList<SyntaxToken>& tokens() const { return tokens_; }
    bool hasTokens() const { return !tokens_.isEmpty(); }
    // Installs the result of a pass made on `version` of a text `length` long.
    void setTokens(QList<SyntaxToken> tokens, const TextVersion& version, qsizetype length);
    void clear();

    bool isDark() const { return dark_; }
    void setDark(bool dark) { dark_ = dark; }

    // The tokens with positions valid for the document's current version.
    QList<SyntaxToken> current(const TextDocument& document);
    bool prepare(const TextDocument& document);
    qsizetype map(qsizetype offset) const;
    // Start and end offsets of the text whose tokens differ, none when they agree.
    static std::optional<std::pair<qsizetype, qsizetype>> changedRange(const QList<SyntaxToken>& before,
                                                                       const QList<SyntaxToken>& after);
    QBrush brush(const QString& colour);

protected:
    void colorizeLine(const TextLine& line) override;

private:
    QHash<QString, QBrush> brushes_;
    QList<SyntaxToken> tokens_;
    TextVersion tokenVersion_;
    qsizetype tokenLength_ = 0;
    TextVersion preparedVersion_;
    std::optional<QList<TextChange>> changes_;
    bool dark_ = false;
};

} // namespace qb
