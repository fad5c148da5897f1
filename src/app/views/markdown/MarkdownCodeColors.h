#pragma once

#include "core/CancellationToken.h"
#include "core/syntax/SyntaxStyle.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class SyntaxDefinition;

// Colours the fenced code blocks of the formatted markdown view with the user's syntax
// definitions, chosen by the fence's language word ("python" asks for "block.py").
// Each language is looked up once until the folders change; each distinct (language,
// code) is tokenised once, on a pool thread, and the analyses are dropped as a whole at
// 256. While a block is re-analysed after an edit its lines keep the newest colours of
// a block starting at the same line, so editing never flashes the block plain.
class MarkdownCodeColors : public QObject {
    Q_OBJECT
public:
    static constexpr int analysisLimit = 256;
    static constexpr qsizetype codeLengthLimit = 2'000'000;

    MarkdownCodeColors();
    ~MarkdownCodeColors() override;

    // The file name whose extension selects the definition for a fence language word:
    // "block." and the word's table entry (or the word itself); none for a word with a
    // path character.
    static std::optional<QString> fileNameFor(const QString& language);

    void setDirectories(const QString& applicationFolder, const QString& userFolder);
    bool directoriesSet() const { return directoriesSet_; }
    // The tokens of a block (null while they are not known); starts the analysis the
    // first time a (language, code) is asked for.
    std::optional<QList<SyntaxToken>> tokens(int firstLine, const QString& language, const QString& code);
    void dispose();

    // Definition lookups started so far (one per language until the folders change).
    int lookupCount() const { return lookupCount_; }
    qsizetype analysisCount() const { return analyses_.size(); }

Q_SIGNALS:
    void changed();

private:
    using Definition = std::shared_ptr<const SyntaxDefinition>;
    Task<void> analyzeAsync(int firstLine, QString language, QString code);
    QFuture<Definition> definition(const QString& language);
    Task<void> loadAsync(QString language, std::shared_ptr<QPromise<Definition>> promise);
    static QString key(const QString& language, const QString& code);
    static QString lastKey(const QString& language, int firstLine);

    CancellationSource source_;
    bool disposed_ = false;
    bool directoriesSet_ = false;
    QString applicationFolder_;
    QString userFolder_;
    int lookupCount_ = 0;
    // Set while tokens() starts an analysis, which may end before tokens() returns.
    bool starting_ = false;
    QHash<QString, QFuture<Definition>> definitions_;
    QHash<QString, std::optional<QList<SyntaxToken>>> analyses_;
    QHash<QString, QList<SyntaxToken>> lastTokens_;
};

} // namespace qb
