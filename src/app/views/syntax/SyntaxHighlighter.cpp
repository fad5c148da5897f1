/*
 * Keeps an editor's text coloured by tokenizing snapshots in worker tasks and giving the results
 * to the colorizer. loadAsync chooses the definition, and it and text changes call queue, which
 * starts a pass or asks the running one for another round. updateAsync pauses, takes a snapshot,
 * tokenizes it and redraws what differs. running_ holds the current pass, and endPass releases it
 * and finishes the future that loadAsync awaits. Cancelling lifetime_ in dispose reaches the load
 * and the passes linked to it.
 */
#include "app/views/syntax/SyntaxHighlighter.h"

#include "app/viewmodels/WorkerTask.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "core/syntax/SyntaxCatalog.h"
#include "core/syntax/SyntaxDefinition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <qcoro/qcorofuture.h>

namespace qb {

// One run of the pass loop: its own cancellation (linked to the highlighter's lifetime)
// and the future that a load awaits.
struct SyntaxHighlighter::Pass {
    CancellationSource source;
    QPromise<void> done;
    // Guards done against being finished twice, since loadAsync or dispose may end a pass before
    // its own coroutine gets there.
    bool ended = false;
};

SyntaxHighlighter::SyntaxHighlighter(TextEditor* editor, IDelayScheduler* scheduler)
    : editor_(editor), scheduler_(scheduler) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    if (!scheduler_) {
        ownScheduler_ = std::make_unique<DispatcherDelayScheduler>();
        scheduler_ = ownScheduler_.get();
    }
    // An already finished future, so currentUpdate_ can be awaited before a pass has been started.
    QPromise<void> idle;
    idle.start();
    idle.finish();
    currentUpdate_ = idle.future();
    colorizer_.setDark(editor->isDarkTheme());
    // The view is given the address of a member, so the destructor has to remove it again while
    // the editor still exists.
    editor->textView()->addLineTransformer(&colorizer_);
    connect(editor, &TextEditor::textChanged, this, &SyntaxHighlighter::queue);
    connect(editor, &TextEditor::themeChanged, this, &SyntaxHighlighter::updateTheme);
}

SyntaxHighlighter::~SyntaxHighlighter() {
    dispose();
    if (editor_)
        editor_->textView()->removeLineTransformer(&colorizer_);
}

// Tries the bundled folder, then the one beside the program, then the installed one. If none
// exists, the path beside the program is returned, so the result may name a missing folder.
QString SyntaxHighlighter::defaultDirectory(const QString& base) {
    const QString folder = base.isEmpty() ? QCoreApplication::applicationDirPath() : base;
    const QString bundled = QDir::cleanPath(folder + QStringLiteral("/../Resources/syntax"));
    if (QFileInfo(bundled).isDir())
        return QFileInfo(bundled).absoluteFilePath();
    const QString beside = QFileInfo(QDir(folder), QStringLiteral("syntax")).absoluteFilePath();
    // An installed program (cmake --install) keeps them in its prefix's data folder.
    const QString installed = QDir::cleanPath(folder + QStringLiteral("/../share/quillbarrow/syntax"));
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return QFileInfo(installed).absoluteFilePath();
    return beside;
}

QString SyntaxHighlighter::definitionName() const {
    return definition_ ? definition_->name() : QString();
}

Task<void> SyntaxHighlighter::loadAsync(QString fileName, QString shippedFolder, QString userFolder) {
    if (shippedFolder.isEmpty())
        shippedFolder = defaultDirectory();
    if (userFolder.isEmpty())
        userFolder = SettingsStore::resolveConfigDirectory() + QStringLiteral("/syntax");
    const CancellationToken token = lifetime_.token();
    try {
        // The lambda copies the strings, so the worker does not depend on this coroutine's
        // variables.
        auto work = WorkerTask::run(
            this, token, [shippedFolder, userFolder, fileName](const CancellationToken& token) {
                return SyntaxCatalog::load(shippedFolder, userFolder, fileName, token);
            });
        SyntaxCatalogResult result = co_await std::move(work);
        if (disposed_)
            co_return;
        definition_ = result.definition;
        definitionsFolder_ = result.directory;
        errorText_ = result.errors.join(u'\n');
        // The running pass holds the old definition. It must be cancelled and released before
        // queue is called, otherwise queue would only set rerun_ and the old definition would be
        // used again.
        if (running_) {
            running_->source.cancel();
            endPass(running_);
        }
        clearTokens();
        queue();
        // A local copy, because a later queue call can replace currentUpdate_ during the await.
        QFuture<void> current = currentUpdate_;
        co_await current;
    } catch (const OperationCanceled&) {
    }
}

void SyntaxHighlighter::queue() {
    if (!definition_ || disposed_) {
        clearTokens();
        Q_EMIT statusChanged();
        return;
    }
    // Several edits during one pass merge into a single further round.
    if (running_) {
        rerun_ = true;
        return;
    }
    auto pass = std::make_shared<Pass>();
    pass->source = CancellationSource::createLinked({lifetime_.token()});
    pass->done.start();
    currentUpdate_ = pass->done.future();
    // Set before the coroutine starts, because endPass recognises the current pass by comparing it
    // with running_.
    running_ = pass;
    updateAsync(definition_, pass);
}

QFuture<void> SyntaxHighlighter::pause(bool large, const CancellationToken& token) {
    // Finished by the timer or by cancellation, whichever comes first.
    auto promise = std::make_shared<QPromise<void>>();
    // Shared by the timer and cancellation callbacks, so that whichever runs second does nothing.
    auto finished = std::make_shared<bool>(false);
    auto finish = [promise, finished] {
        if (!*finished) {
            *finished = true;
            promise->finish();
        }
    };
    promise->start();
    QFuture<void> future = promise->future();
    // Built in place: the registration cannot be moved outside its own source file.
    std::shared_ptr<CancellationRegistration> registration(
        new CancellationRegistration(token.onCancel([finish] {
            // Posted to the event loop, so that finish does not run inside the cancel call itself.
            QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
        })));
    // Capturing the registration keeps it alive until the timer callback is released; otherwise it
    // would end when pause returns.
    auto done = [finish, registration] { finish(); };
    if (large)
        scheduler_->schedule(wait, done);
    else
        QTimer::singleShot(0, QCoreApplication::instance(), done);
    return future;
}

Task<void> SyntaxHighlighter::updateAsync(std::shared_ptr<const SyntaxDefinition> definition,
                                          std::shared_ptr<Pass> pass) {
    // A listener of the status this pass emits may destroy the highlighter between awaits.
    const QPointer<SyntaxHighlighter> self(this);
    const CancellationToken token = pass->source.token();
    try {
        do {
            // Cleared before the pause and the snapshot, so an edit arriving during either await
            // below leads to another round.
            rerun_ = false;
            QFuture<void> paused = pause(editor_ && editor_->document()->textLength() > waitLength, token);
            co_await paused;
            // The pass may have been cancelled or the editor destroyed during the pause, so both
            // are checked before the document is used. The same holds after tokenizing.
            if (token.isCancellationRequested() || !editor_)
                break;
            const TextSnapshot snapshot = editor_->document()->snapshot();
            limited_ = snapshot.textLength() > limitLength;
            if (limited_) {
                clearTokens();
            } else {
                // The worker gets its own copy of the text and shares ownership of the definition,
                // so neither a later edit nor a newly loaded definition affects it.
                auto work = WorkerTask::run(
                    this, token, [definition, text = snapshot.text()](const CancellationToken& token) {
                        return definition->tokenize(text, token);
                    });
                QList<SyntaxToken> tokens = co_await std::move(work);
                if (token.isCancellationRequested() || !editor_)
                    break;
                updateTheme();
                TextDocument& document = *editor_->document();
                // Both lists are taken in positions of the document as it is now. Tokens that
                // merely moved with an edit therefore compare equal, and only text whose colouring
                // differs is redrawn.
                const QList<SyntaxToken> before = colorizer_.current(document);
                // The snapshot's version and length go with the tokens, not the document's current
                // ones, so edits made while tokenizing are mapped in.
                colorizer_.setTokens(std::move(tokens), snapshot.version(), snapshot.textLength());
                const QList<SyntaxToken> after = colorizer_.current(document);
                if (const auto range = SyntaxColorizer::changedRange(before, after))
                    editor_->textView()->redrawRange(range->first, range->second - range->first);
            }
            Q_EMIT statusChanged();
            // A listener may have destroyed the highlighter.
            if (!self)
                co_return;
        } while (rerun_ && !token.isCancellationRequested());
    } catch (const OperationCanceled&) {
        // A pass given up still ends; one whose owner has gone leaves nothing to end.
        if (TaskScope::isStopping())
            throw;
    } catch (const std::exception& error) {
        // A faulty definition shows up as limited_ with the colours removed. Other errors are only
        // logged, and the tokens already installed stay.
        if (SyntaxCatalog::isDefinitionError(error)) {
            if (!token.isCancellationRequested()) {
                limited_ = true;
                clearTokens();
                Q_EMIT statusChanged();
            }
        } else {
            qWarning("Syntax highlighting failed: %s", error.what());
        }
    }
    // A listener of the status above may have destroyed the highlighter.
    if (self)
        endPass(pass);
}

// Takes the pointer by value because callers hand in running_ itself, which is reset here while
// the pass is still needed.
void SyntaxHighlighter::endPass(std::shared_ptr<Pass> pass) {
    // A cancelled pass may get here late, when running_ already holds its successor, which must
    // stay.
    if (running_ == pass)
        running_.reset();
    if (!pass->ended) {
        pass->ended = true;
        pass->done.finish();
    }
}

void SyntaxHighlighter::clearTokens() {
    // With nothing painted, the redraw of the whole view is spared.
    if (!colorizer_.hasTokens())
        return;
    colorizer_.clear();
    if (editor_)
        editor_->textView()->redraw();
}

void SyntaxHighlighter::updateTheme() {
    if (!editor_)
        return;
    const bool dark = editor_->isDarkTheme();
    if (dark == colorizer_.isDark())
        return;
    // Tokens carry a light and a dark colour, so a theme change needs a redraw but no new pass.
    colorizer_.setDark(dark);
    editor_->textView()->redraw();
}

void SyntaxHighlighter::dispose() {
    if (disposed_)
        return;
    // Set before cancelling, so code that resumes later sees it and leaves the state alone. It
    // also makes the destructor's call harmless after an earlier dispose.
    disposed_ = true;
    lifetime_.cancel();
    if (running_) {
        running_->source.cancel();
        // Finishes the future here, so a load awaiting this pass is released without waiting for
        // the worker.
        endPass(running_);
    }
    if (editor_)
        disconnect(editor_, nullptr, this, nullptr);
    colorizer_.clear();
}

} // namespace qb
