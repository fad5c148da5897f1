#pragma once

#include "app/views/syntax/SyntaxColorizer.h"
#include "core/CancellationToken.h"

#include "app/viewmodels/Task.h"
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <memory>

namespace qb {

class IDelayScheduler;
class SyntaxDefinition;
class TextEditor;

// Background syntax colouring of one text editor control. It picks the definition for
// the file's name through the syntax catalog, then after every change tokenises the
// whole text on a pool thread and hands the tokens to its colorizer, which carries them
// through the edits made meanwhile. At most one pass runs at a time: changes during a
// pass only ask for one more. A text over 262,144 characters waits 150 ms first, so fast
// typing is collected into one pass; a shorter one yields one turn of the event loop,
// so the change and pending input are handled first. Texts over 2,000,000 characters
// and definitions that break while tokenising leave the text plain and `limited` set.
class SyntaxHighlighter : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype limitLength = 2'000'000;
    static constexpr qsizetype waitLength = 262'144;
    static constexpr std::chrono::milliseconds wait{150};

    // A null editor is an argument error naming "editor"; without a scheduler the
    // highlighter makes a timer-based one of its own.
    explicit SyntaxHighlighter(TextEditor* editor, IDelayScheduler* scheduler = nullptr);
    ~SyntaxHighlighter() override;

    // The definitions shipped with the program: "syntax" in "Resources" one level above
    // the base folder when it exists (an application bundle), else "syntax" in the base
    // folder, unless only "share/quillbarrow/syntax" one level above exists (an installed
    // program); the base is the program's folder when none is given.
    static QString defaultDirectory(const QString& base = QString());

    // Loads the definition for the file's name and ends when the first pass has ended.
    // Empty folders take the defaults (the shipped folder, "syntax" in the configuration
    // directory).
    Task<void> loadAsync(QString fileName, QString shippedFolder = QString(), QString userFolder = QString());
    // Asks for a pass.
    void queue();
    void dispose();

    bool limited() const { return limited_; }
    void setLimited(bool limited) { limited_ = limited; }
    std::shared_ptr<const SyntaxDefinition> definition() const { return definition_; }
    QString definitionName() const;
    const QString& definitionsFolder() const { return definitionsFolder_; }
    const QString& errorText() const { return errorText_; }
    bool isRunning() const { return running_ != nullptr; }
    SyntaxColorizer& colorizer() { return colorizer_; }

Q_SIGNALS:
    // After every pass and whenever highlighting is switched off.
    void statusChanged();

private:
    struct Pass;
    Task<void> updateAsync(std::shared_ptr<const SyntaxDefinition> definition, std::shared_ptr<Pass> pass);
    QFuture<void> pause(bool large, const CancellationToken& token);
    void endPass(std::shared_ptr<Pass> pass);
    void clearTokens();
    void updateTheme();

    QPointer<TextEditor> editor_;
    IDelayScheduler* scheduler_;
    std::unique_ptr<IDelayScheduler> ownScheduler_;
    SyntaxColorizer colorizer_;
    CancellationSource lifetime_;
    std::shared_ptr<Pass> running_;
    QFuture<void> currentUpdate_;
    bool rerun_ = false;
    bool disposed_ = false;
    bool limited_ = false;
    std::shared_ptr<const SyntaxDefinition> definition_;
    QString definitionsFolder_;
    QString errorText_;
};

} // namespace qb
