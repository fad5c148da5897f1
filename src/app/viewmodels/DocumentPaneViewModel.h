#pragma once

#include "app/viewmodels/HexEditorModel.h"
#include "app/viewmodels/TextDocumentModel.h"
#include "core/CancellationToken.h"
#include "core/documents/DocumentSearch.h"

#include "app/viewmodels/Task.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class FileDocumentSession;

// The one model behind a file shown through a document session: a hex presentation
// always and a text presentation when the file may be shown as text and has a codec,
// the switch between them that keeps the selection, the status texts under the view
// (position, selection size, insert or overwrite, line count), going to a line or an
// offset, and the searches of the find bar. Going somewhere loads the pages around the
// target before the caret moves there, so the view draws it from the cache.
//
// A local file that another program changes under the document is noticed when a page
// read or a search meets it shorter than it was, and when a go-to or the owner's check
// (its window coming back to the front) finds its state on disk changed, with one stat
// on the pool; the owner then hears changedOnDisk, once.
//
// UI thread; linesChanged is forwarded on the thread that built the line index, and the
// owner moves it to its own thread.
class DocumentPaneViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr qint32 MaximumMatches = 100000;
    using SearchProgressReceiver = std::function<void(const SearchProgress&)>;

    // A missing session raises ArgumentNullException ("session"). The session must outlive
    // the pane; dispose() disposes it when ownsSession is set.
    DocumentPaneViewModel(std::shared_ptr<FileDocumentSession> session, bool readOnly, bool allowText,
                          bool ownsSession, QObject* parent = nullptr);
    ~DocumentPaneViewModel() override;

    const std::shared_ptr<FileDocumentSession>& session() const { return session_; }
    bool isReadOnly() const { return readOnly_; }
    bool ownsSession() const { return ownsSession_; }
    HexEditorModel* hexModel() const { return hexModel_.get(); }
    TextDocumentModel* textModel() const { return textModel_.get(); }
    const QString& positionText() const { return positionText_; }
    const QString& modeText() const { return modeText_; }
    bool showHex() const { return showHex_; }
    void setShowHex(bool value);

    bool isTextShown() const { return textModel_ && !showHex_; }
    bool isModeVisible() const { return showHex_ && !readOnly_; }
    // The line count once the session's line index is ready, as wc -l counts: the line
    // feeds, and one more for a last line without one; 0 for a document without text.
    std::optional<qint64> lineCount() const;
    QString lineCountText() const;
    QString goToTitle() const;
    QString goToPrompt() const;
    // Where the find bar starts: the caret of the shown presentation.
    qint64 searchOrigin() const;

    // Nothing on success, else the message to show. A null input raises
    // ArgumentNullException ("input").
    Task<std::optional<QString>> goToAsync(const QString& input);
    // Decimal digits, "0x" followed by hex digits, or hex digits followed by "h". A null
    // value raises ArgumentNullException ("value").
    static std::optional<qint64> parseOffset(const QString& value);
    // The number of matches (at most MaximumMatches), -1 at once for a hex query that does
    // not parse; the matches arrive through progress, on the searching thread. A null
    // query raises ArgumentNullException ("query").
    Task<qint32> searchAsync(const QString& query, bool hex, SearchProgressReceiver progress,
                             CancellationToken token);
    Task<void> selectMatchAsync(qint64 offset, qint64 length);
    // Whether the file changed on disk since the session read it, checked on the pool (one
    // stat); says so (changedOnDisk) when it did.
    Task<bool> checkOnDiskAsync();
    // "Selected: …" for a selection of length bytes.
    static QString selectionText(qint64 length);
    void retranslate();
    void dispose();

Q_SIGNALS:
    void errorRaised(QObject* sender, const QString& message);
    void contentChanged();
    void linesChanged();
    // Once, on the UI thread: the local file is no longer what the document reads (another
    // program cut, wrote or replaced it), as a read met it shorter or a go-to found it.
    void changedOnDisk();
    void showHexChanged();
    void statusChanged();
    void lineCountTextChanged();

private:
    Task<std::optional<QString>> goToLineAsync(qint64 line);
    Task<std::optional<QString>> goToOffsetAsync(qint64 offset);
    Task<qint32> noticingShrinkAsync(Task<qint32> search);
    void reportChangedOnDisk();
    QString changedOnDiskText() const;
    void onShowHexChanged();
    void updateStatus();

    std::shared_ptr<FileDocumentSession> session_;
    const bool readOnly_;
    const bool ownsSession_;
    std::unique_ptr<HexEditorModel> hexModel_;
    std::unique_ptr<TextDocumentModel> textModel_;
    QString positionText_;
    QString modeText_;
    bool showHex_ = false;
    bool changeReported_ = false;
    CancellationSource lifetime_;
};

} // namespace qb
