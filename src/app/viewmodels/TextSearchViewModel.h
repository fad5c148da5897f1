#pragma once

#include "core/CancellationToken.h"
#include "core/documents/DocumentSearch.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace qb {

class DocumentPaneViewModel;

// The find bar's state: the query, text or hex-bytes mode, the matches and the counter.
// Over a text held in memory (editor mode) every change searches the whole text at once
// and selects the first match. Over a document pane (document mode) the pane searches
// the file on a worker; matches arrive in batches on the UI thread, at most one per
// ReportInterval besides the batch that holds the first match at or after the origin,
// which is selected at once while the search still runs; at most 100,000 are kept.
//
// The letters of one query refine one search: its origin is fixed when the query begins
// (the caret, or the start of the match the bar selected) and kept while the user types
// on, although each letter's match moves the caret; so the first match at or after the
// user's place stays selected, as the editor mode selects the first match of its text.
// A new query takes a new origin: after the query was emptied, after Next, Previous or
// Enter, and after the user moved the caret.
// Only the latest search may change the state: a cancelled one's late reports and its
// end are ignored. Matching ignores case by comparing UTF-16 units, without locale rules.
class TextSearchViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds ReportInterval{50};

    explicit TextSearchViewModel(QObject* parent = nullptr);
    ~TextSearchViewModel() override;

    // Editor mode on text; a null text raises ArgumentNullException ("text").
    void setDocumentText(const QString& text);
    // Document mode on pane; a missing pane raises ArgumentNullException ("document").
    void attachDocument(DocumentPaneViewModel* pane);
    DocumentPaneViewModel* document() const;
    void documentContentChanged();
    // +1 next, -1 previous, wrapping around.
    void selectMatch(int direction);
    void retranslate();

    const QList<SearchMatch>& matches() const { return matches_; }
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QString& countText() const { return countText_; }
    int currentIndex() const { return currentIndex_; }
    int percent() const { return percent_; }
    int modeIndex() const { return modeIndex_; }
    void setModeIndex(int index);
    bool isSearching() const { return searching_; }
    bool isStale() const { return stale_; }
    bool isLimited() const { return limited_; }
    bool isInvalidHex() const { return invalidHex_; }
    bool hasMatches() const { return hasMatches_; }
    bool isByteModeAvailable() const { return byteModeAvailable_; }

    QString label() const;
    QString placeholder() const;
    QString previousText() const;
    QString nextText() const;
    QString closeText() const;
    QStringList modes() const;

Q_SIGNALS:
    void selectionRequested(qint64 offset, qint64 length);
    void queryChanged();
    void countTextChanged();
    void hasMatchesChanged();
    void isByteModeAvailableChanged();
    void modeIndexChanged();
    void textsChanged();

private:
    void updateMatches();
    void searchText();
    Task<void> searchDocumentAsync();
    void onProgress(const SearchProgress& progress);
    void cancelSearch();
    // The origin of the search about to start: kept for the query being typed, else new.
    qint64 takeOrigin();
    void endQuery();
    void select(int index);
    void setHasMatches(bool value);
    void setByteModeAvailable(bool value);
    void updateCountText();

    QList<SearchMatch> matches_;
    QString text_;
    QPointer<DocumentPaneViewModel> pane_;
    std::shared_ptr<CancellationSource> search_;
    QString query_;
    QString countText_;
    int currentIndex_ = -1;
    int percent_ = 0;
    int modeIndex_ = 0;
    bool searching_ = false;
    bool stale_ = false;
    bool limited_ = false;
    bool invalidHex_ = false;
    bool hasMatches_ = false;
    bool byteModeAvailable_ = false;
    // Document mode: where the query's searches start, whether it is fixed for the query
    // being typed, and whether this search selected a match yet.
    qint64 origin_ = 0;
    bool originFixed_ = false;
    bool selected_ = false;
    // Where the caret was when the origin was fixed, and where the bar's own selections of
    // this query put it (the ends of the matches it asked for): a caret found elsewhere
    // when the next letter comes was moved by the user.
    qint64 originCaret_ = 0;
    QList<qint64> placedCarets_;
    // The match the bar selected last, for the origin of the query that follows Next.
    std::optional<SearchMatch> lastSelected_;
};

} // namespace qb
