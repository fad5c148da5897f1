#include "app/viewmodels/TextSearchViewModel.h"

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace qb {

namespace {

// The reports of a document search, gathered on the searching thread and handed to the
// UI thread in batches. A report per 1 MiB step woke the UI thread hundreds of times a
// second to redraw the counter, and on a busy machine that time came out of the search;
// the batch that holds the match to select goes at once, the others at most once per
// interval.
class ReportBatches {
public:
    explicit ReportBatches(qint64 origin) : origin_(origin), handed_(std::chrono::steady_clock::now()) {}

    // On the searching thread: whether the reports gathered so far are to be handed over now.
    bool add(const SearchProgress& progress) {
        std::lock_guard lock(mutex_);
        pending_.fraction = progress.fraction;
        pending_.newMatches.append(progress.newMatches);
        gathered_ = true;
        bool selectable = false;
        if (!originReached_) {
            selectable = std::any_of(progress.newMatches.begin(), progress.newMatches.end(),
                                     [this](const SearchMatch& match) { return match.offset >= origin_; });
            originReached_ = selectable;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!selectable && now - handed_ < TextSearchViewModel::ReportInterval)
            return false;
        handed_ = now;
        return true;
    }

    // What was gathered since the last take, as one report; none when nothing was.
    std::optional<SearchProgress> take() {
        std::lock_guard lock(mutex_);
        if (!gathered_)
            return std::nullopt;
        gathered_ = false;
        return std::exchange(pending_, SearchProgress{});
    }

private:
    std::mutex mutex_;
    const qint64 origin_;
    std::chrono::steady_clock::time_point handed_;
    SearchProgress pending_;
    bool gathered_ = false;
    bool originReached_ = false;
};

} // namespace

TextSearchViewModel::TextSearchViewModel(QObject* parent) : QObject(parent) {
    updateCountText();
}

TextSearchViewModel::~TextSearchViewModel() {
    cancelSearch();
}

QString TextSearchViewModel::label() const {
    return Loc::tr(QStringLiteral("dialog.text_search.label"));
}

QString TextSearchViewModel::placeholder() const {
    return Loc::tr(QStringLiteral("dialog.text_search.placeholder"));
}

QString TextSearchViewModel::previousText() const {
    return Loc::tr(QStringLiteral("dialog.text_search.previous"));
}

QString TextSearchViewModel::nextText() const {
    return Loc::tr(QStringLiteral("dialog.text_search.next"));
}

QString TextSearchViewModel::closeText() const {
    return Loc::tr(QStringLiteral("dialog.text_search.close"));
}

QStringList TextSearchViewModel::modes() const {
    return {Loc::tr(QStringLiteral("dialog.text_search.mode_text")),
            Loc::tr(QStringLiteral("dialog.text_search.mode_hex"))};
}

void TextSearchViewModel::retranslate() {
    Q_EMIT textsChanged();
    updateCountText();
}

void TextSearchViewModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    if (query_.isEmpty())
        endQuery();
    Q_EMIT queryChanged();
    updateMatches();
}

void TextSearchViewModel::setModeIndex(int index) {
    if (index == modeIndex_)
        return;
    modeIndex_ = index;
    Q_EMIT modeIndexChanged();
    if (pane_)
        updateMatches();
}

void TextSearchViewModel::setHasMatches(bool value) {
    if (value == hasMatches_)
        return;
    hasMatches_ = value;
    Q_EMIT hasMatchesChanged();
}

void TextSearchViewModel::setByteModeAvailable(bool value) {
    if (value == byteModeAvailable_)
        return;
    byteModeAvailable_ = value;
    Q_EMIT isByteModeAvailableChanged();
}

void TextSearchViewModel::setDocumentText(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    cancelSearch();
    pane_ = nullptr;
    searching_ = false;
    stale_ = false;
    setByteModeAvailable(false);
    text_ = text;
    updateMatches();
}

void TextSearchViewModel::attachDocument(DocumentPaneViewModel* pane) {
    if (!pane)
        throw ArgumentNullException(QStringLiteral("document"));
    const QPointer<DocumentPaneViewModel> previous = pane_;
    pane_ = pane;
    if (previous != pane) {
        endQuery();
        lastSelected_.reset();
    }
    setByteModeAvailable(pane->showHex());
    if (!byteModeAvailable_ && modeIndex_ != 0) {
        setModeIndex(0);
    } else if (previous != pane) {
        text_.clear();
        updateMatches();
    }
}

DocumentPaneViewModel* TextSearchViewModel::document() const {
    return pane_;
}

void TextSearchViewModel::documentContentChanged() {
    if (query_.isEmpty())
        return;
    cancelSearch();
    searching_ = false;
    matches_.clear();
    currentIndex_ = -1;
    stale_ = true;
    // Previous and Next stay enabled: either one searches again.
    setHasMatches(true);
    updateCountText();
}

void TextSearchViewModel::cancelSearch() {
    if (search_) {
        search_->cancel();
        search_.reset();
    }
}

void TextSearchViewModel::updateMatches() {
    if (pane_) {
        auto searching = searchDocumentAsync();
        (void)searching;
        return;
    }
    searchText();
}

void TextSearchViewModel::searchText() {
    matches_.clear();
    currentIndex_ = -1;
    if (!query_.isEmpty()) {
        qsizetype at = 0;
        while ((at = text_.indexOf(query_, at, Qt::CaseInsensitive)) >= 0) {
            matches_.append(SearchMatch{at, query_.size()});
            at += query_.size();
        }
    }
    updateCountText();
    setHasMatches(!matches_.isEmpty());
    if (!matches_.isEmpty())
        select(0);
}

Task<void> TextSearchViewModel::searchDocumentAsync() {
    cancelSearch();
    matches_.clear();
    currentIndex_ = -1;
    stale_ = false;
    limited_ = false;
    invalidHex_ = false;
    if (query_.isEmpty()) {
        searching_ = false;
        setHasMatches(false);
        updateCountText();
        co_return;
    }
    auto source = std::make_shared<CancellationSource>();
    search_ = source;
    searching_ = true;
    percent_ = 0;
    setHasMatches(false);
    updateCountText();
    origin_ = takeOrigin();
    selected_ = false;

    // Reports come on the searching thread and are handed to the UI thread in batches,
    // where a cancelled search's reports are dropped; they may land after the model has
    // gone.
    const auto batches = std::make_shared<ReportBatches>(origin_);
    const auto show = whileAlive(this, [this, source, batches] {
        if (source->token().isCancellationRequested())
            return;
        if (const std::optional<SearchProgress> progress = batches->take())
            onProgress(*progress);
    });
    const auto receiver = [show, batches](const SearchProgress& progress) {
        if (batches->add(progress))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [show] { show(); }, Qt::QueuedConnection);
    };
    const bool hex = modeIndex_ == 1 && byteModeAvailable_;
    qint32 result = 0;
    try {
        auto running = pane_->searchAsync(query_, hex, receiver, source->token());
        result = co_await std::move(running);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const Exception&) {
        result = 0;
    }
    if (source->token().isCancellationRequested())
        co_return;
    // What the last batch left lands before the final state.
    show();
    searching_ = false;
    invalidHex_ = result < 0;
    limited_ = result > DocumentPaneViewModel::MaximumMatches - 1;
    setHasMatches(!matches_.isEmpty());
    // Every match lies before the caret: the search wraps to the first.
    if (!selected_ && !matches_.isEmpty())
        select(0);
    updateCountText();
    if (search_ == source)
        search_.reset();
}

void TextSearchViewModel::onProgress(const SearchProgress& progress) {
    const qsizetype before = matches_.size();
    matches_.append(progress.newMatches);
    percent_ = int(progress.fraction * 100);
    setHasMatches(!matches_.isEmpty());
    if (!selected_) {
        for (qsizetype i = before; i < matches_.size(); ++i) {
            if (matches_[i].offset >= origin_) {
                select(int(i));
                break;
            }
        }
    }
    updateCountText();
}

qint64 TextSearchViewModel::takeOrigin() {
    const qint64 caret = pane_->searchOrigin();
    if (originFixed_ && (caret == originCaret_ || placedCarets_.contains(caret)))
        return origin_;
    // The query begins here: from the caret, or from the start of the match the bar left
    // selected (the caret then stands at its end).
    const bool atSelected = lastSelected_ && caret == lastSelected_->offset + lastSelected_->length;
    origin_ = atSelected ? lastSelected_->offset : caret;
    originCaret_ = caret;
    placedCarets_.clear();
    originFixed_ = true;
    return origin_;
}

void TextSearchViewModel::endQuery() {
    originFixed_ = false;
    placedCarets_.clear();
}

void TextSearchViewModel::select(int index) {
    currentIndex_ = index;
    selected_ = true;
    const SearchMatch match = matches_[index];
    if (pane_) {
        lastSelected_ = match;
        // A letter or two per match: the list stays short.
        if (!placedCarets_.contains(match.offset + match.length))
            placedCarets_.append(match.offset + match.length);
    }
    Q_EMIT selectionRequested(match.offset, match.length);
    updateCountText();
}

void TextSearchViewModel::selectMatch(int direction) {
    // Next, Previous and Enter end the query being typed: a letter typed after them starts
    // from the match they selected.
    endQuery();
    const bool navigate = !pane_ || (!stale_ && (!matches_.isEmpty() || searching_));
    if (!navigate) {
        auto searching = searchDocumentAsync();
        (void)searching;
        return;
    }
    const int count = int(matches_.size());
    if (count == 0)
        return;
    int index = 0;
    if (currentIndex_ < 0)
        index = direction > 0 ? 0 : count - 1;
    else
        index = ((currentIndex_ + direction) % count + count) % count;
    select(index);
}

void TextSearchViewModel::updateCountText() {
    const LocArgs counts{{QStringLiteral("current"), QString::number(currentIndex_ + 1)},
                         {QStringLiteral("total"), QString::number(matches_.size())}};
    QString text;
    if (invalidHex_) {
        text = Loc::tr(QStringLiteral("dialog.text_search.invalid_hex"));
    } else if (searching_) {
        LocArgs args = counts;
        args.append({QStringLiteral("percent"), QString::number(percent_)});
        text = Loc::tr(QStringLiteral("dialog.text_search.count_searching"), args);
    } else if (stale_) {
        text = Loc::tr(QStringLiteral("dialog.text_search.count_stale"));
    } else if (limited_) {
        text = Loc::tr(QStringLiteral("dialog.text_search.count_limited"), counts);
    } else {
        text = Loc::tr(QStringLiteral("dialog.text_search.count"), counts);
    }
    if (text == countText_)
        return;
    countText_ = text;
    Q_EMIT countTextChanged();
}

} // namespace qb
