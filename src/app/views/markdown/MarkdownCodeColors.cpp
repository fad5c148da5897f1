/*
 * Answers token requests for code blocks from a cache that is filled in the background. On a miss
 * tokens() stores an empty placeholder and starts analyzeAsync, which awaits the language's shared
 * definition future, tokenises on a worker and writes the result over the placeholder; changed()
 * then tells listeners to ask again. The folders must be set first, since tokens() answers none
 * until then, and after dispose() it answers none for good.
 */
#include "app/views/markdown/MarkdownCodeColors.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/syntax/SyntaxCatalog.h"
#include "core/syntax/SyntaxDefinition.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

namespace qb {

MarkdownCodeColors::MarkdownCodeColors() = default;

MarkdownCodeColors::~MarkdownCodeColors() {
    dispose();
}

// The table is searched in lower case, while a word it lacks is used as written: Python gives
// block.py, Rust gives block.Rust.
std::optional<QString> MarkdownCodeColors::fileNameFor(const QString& language) {
    if (language.contains(u'/') || language.contains(u'\\') || language.contains(u':'))
        return std::nullopt;
    static const QHash<QString, QString> table = {
        {QStringLiteral("python"), QStringLiteral("py")},
        {QStringLiteral("python3"), QStringLiteral("py")},
        {QStringLiteral("javascript"), QStringLiteral("js")},
        {QStringLiteral("node"), QStringLiteral("js")},
        {QStringLiteral("csharp"), QStringLiteral("cs")},
        {QStringLiteral("c#"), QStringLiteral("cs")},
        {QStringLiteral("c++"), QStringLiteral("cpp")},
        {QStringLiteral("c"), QStringLiteral("h")},
        {QStringLiteral("xhtml"), QStringLiteral("html")},
        {QStringLiteral("svg"), QStringLiteral("xml")},
    };
    const QString extension = table.value(language.toLower(), language);
    return QStringLiteral("block.") + extension;
}

// The null character marks where the word ends, so the pairs "a", "bc" and "ab", "c" get different
// keys.
QString MarkdownCodeColors::key(const QString& language, const QString& code) {
    return language.toLower() + QChar(0) + code;
}

QString MarkdownCodeColors::lastKey(const QString& language, int firstLine) {
    return language.toLower() + QChar(0) + QString::number(firstLine);
}

void MarkdownCodeColors::setDirectories(const QString& applicationFolder, const QString& userFolder) {
    if (disposed_)
        return;
    if (directoriesSet_ && applicationFolder == applicationFolder_ && userFolder == userFolder_)
        return;
    applicationFolder_ = applicationFolder;
    userFolder_ = userFolder;
    directoriesSet_ = true;
    // Colours made with the old folders' definitions go as well. The signal comes last, so a
    // listener that calls tokens() from it already meets the new folders and empty caches.
    definitions_.clear();
    analyses_.clear();
    lastTokens_.clear();
    Q_EMIT changed();
}

std::optional<QList<SyntaxToken>> MarkdownCodeColors::tokens(int firstLine, const QString& language,
                                                             const QString& code) {
    if (!directoriesSet_ || disposed_ || source_.isCancellationRequested())
        return std::nullopt;
    const QString k = key(language, code);
    const auto known = analyses_.constFind(k);
    if (known != analyses_.constEnd()) {
        // An entry without a value is an analysis that still runs or that ended without tokens. It
        // is not started again; the newest colours for the line are tried below.
        if (known->has_value())
            return *known;
    } else {
        if (analyses_.size() >= analysisLimit) {
            analyses_.clear();
            lastTokens_.clear();
        }
        // The placeholder must be in place before the analysis starts: a second request then finds
        // it and starts nothing, and an analysis that ends inside the call needs it to store its
        // result.
        analyses_.insert(k, std::nullopt);
        starting_ = true;
        analyzeAsync(firstLine, language, code);
        starting_ = false;
    }
    // This also picks up the result of an analysis that ended within the call above, as it writes
    // under the same key. Otherwise the tokens may belong to an earlier text of the block.
    const auto last = lastTokens_.constFind(lastKey(language, firstLine));
    if (last != lastTokens_.constEnd())
        return *last;
    return std::nullopt;
}

QFuture<MarkdownCodeColors::Definition> MarkdownCodeColors::definition(const QString& language) {
    const QString word = language.toLower();
    const auto it = definitions_.constFind(word);
    if (it != definitions_.constEnd())
        return *it;
    auto promise = std::make_shared<QPromise<Definition>>();
    promise->start();
    QFuture<Definition> future = promise->future();
    // Stored before the lookup starts, so that further blocks in the same language await this
    // future instead of loading the definition again.
    definitions_.insert(word, future);
    loadAsync(language, promise);
    return future;
}

// The arguments are taken by value because the coroutine outlives the call that started it. Where
// there is no usable file name, or the lookup throws one of the exceptions caught here, found
// stays null and is still delivered, so the waiting analyses can go on.
Task<void> MarkdownCodeColors::loadAsync(QString language, std::shared_ptr<QPromise<Definition>> promise) {
    Definition found;
    const std::optional<QString> fileName = fileNameFor(language);
    if (directoriesSet_ && fileName) {
        ++lookupCount_;
        // The worker gets copies of the folders, as setDirectories may change the members while it
        // runs.
        const QString application = applicationFolder_;
        const QString user = userFolder_;
        const CancellationToken token = source_.token();
        try {
            auto work = WorkerTask::run(
                this, token, [application, user, name = *fileName](const CancellationToken& token) {
                    return SyntaxCatalog::load(application, user, name, token).definition;
                });
            found = co_await std::move(work);
        } catch (const OperationCanceled&) {
        } catch (const std::exception& error) {
            if (!SyntaxCatalog::isDefinitionError(error))
                qWarning("Syntax definition lookup failed: %s", error.what());
        }
    }
    promise->addResult(found);
    promise->finish();
}

Task<void> MarkdownCodeColors::analyzeAsync(int firstLine, QString language, QString code) {
    const CancellationToken token = source_.token();
    try {
        QFuture<Definition> pending = definition(language);
        const Definition found = co_await pending;
        if (token.isCancellationRequested())
            co_return;
        // Leaves the placeholder empty, so the same code is not analysed again as long as its
        // entry stays.
        if (!found || code.size() > codeLengthLimit)
            co_return;
        auto work = WorkerTask::run(this, token, [found, code](const CancellationToken& token) {
            return found->tokenize(code, token);
        });
        QList<SyntaxToken> tokens = co_await std::move(work);
        if (token.isCancellationRequested())
            co_return;
        const QString k = key(language, code);
        // The entry is gone if the folders changed or the cache reached its limit in the meantime;
        // the result is then dropped.
        if (!analyses_.contains(k))
            co_return;
        analyses_[k] = tokens;
        // The list is moved here, so the copy into analyses_ has to come first.
        lastTokens_[lastKey(language, firstLine)] = std::move(tokens);
        if (starting_) {
            // The pool tokenised the code before the analysis awaited it, so the analysis
            // ended inside tokens(), which answers with these tokens. The view hears of
            // them from the event loop, never while it is building the line that asked.
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
        } else {
            Q_EMIT changed();
        }
    } catch (const OperationCanceled&) {
    } catch (const std::exception& error) {
        if (!SyntaxCatalog::isDefinitionError(error))
            qWarning("Code block analysis failed: %s", error.what());
    }
}

void MarkdownCodeColors::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    // A running analysis checks its token after each await and ends without touching the cleared
    // caches.
    source_.cancel();
    analyses_.clear();
    lastTokens_.clear();
}

} // namespace qb
