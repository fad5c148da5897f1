#include "core/loc/DisplayName.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace qb {

namespace {

enum class Pictures { Unknown, Shown, Missing };

struct PictureState {
    std::mutex mutex;
    std::function<bool()> check;
    std::atomic<Pictures> pictures{Pictures::Shown};
};

PictureState& pictureState() {
    static PictureState state;
    return state;
}

bool picturesShown() {
    PictureState& state = pictureState();
    Pictures pictures = state.pictures.load(std::memory_order_acquire);
    if (pictures == Pictures::Unknown) {
        const std::lock_guard lock(state.mutex);
        pictures = state.pictures.load(std::memory_order_relaxed);
        if (pictures == Pictures::Unknown) {
            pictures = !state.check || state.check() ? Pictures::Shown : Pictures::Missing;
            state.pictures.store(pictures, std::memory_order_release);
        }
    }
    return pictures == Pictures::Shown;
}

} // namespace

void DisplayName::setPictureCheck(std::function<bool()> check) {
    PictureState& state = pictureState();
    const std::lock_guard lock(state.mutex);
    state.check = std::move(check);
    state.pictures.store(state.check ? Pictures::Unknown : Pictures::Shown, std::memory_order_release);
}

QChar DisplayName::standInFor(QChar c) {
    const char16_t u = c.unicode();
    // isControl comes first, so ordinary characters never trigger the font check.
    if (isControl(c) && !picturesShown())
        return QChar(char16_t(0xFFFD));
    // The pictures follow the order of the control codes: a line feed, 0x0A, becomes U+240A.
    if (u <= 0x1F)
        return QChar(char16_t(0x2400 + u));
    if (u == 0x7F)
        return QChar(char16_t(0x2421));
    if (u >= 0x80 && u <= 0x9F)
        return QChar(char16_t(0xFFFD));
    if (u == 0x2028 || u == 0x2029)
        return QChar(char16_t(0x2424));
    return c;
}

bool DisplayName::needsStandIns(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c); });
}

QString DisplayName::of(const QString& text) {
    // Searching before copying lets a text without control characters be returned without
    // detaching it.
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return isControl(c); });
    if (first == text.cend())
        return text;
    QString shown = text;
    for (qsizetype i = first - text.cbegin(); i < shown.size(); ++i) {
        if (isControl(shown.at(i)))
            shown[i] = standInFor(shown.at(i));
    }
    return shown;
}

QString DisplayName::edited(const QString& original, const QString& editedText) {
    const QString shown = of(original);
    if (editedText == shown)
        return original;
    // Example: the original is a, line feed, b, and the user changes the shown b to c. The prefix
    // is 2 and the suffix 0, so the result is a, the real line feed, c.
    const qsizetype limit = std::min(shown.size(), editedText.size());
    qsizetype prefix = 0;
    while (prefix < limit && shown.at(prefix) == editedText.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // The bound limit - prefix keeps the two ends from overlapping. Shortening "aa" to "a" gives
    // prefix 1 and suffix 0; without the bound the one letter would count twice and "aa" would
    // come back.
    while (suffix < limit - prefix &&
           shown.at(shown.size() - 1 - suffix) == editedText.at(editedText.size() - 1 - suffix))
        ++suffix;
    // The shown text has one unit per unit of the original, so the kept ends are
    // the original's own units at the same positions.
    return original.left(prefix) + editedText.mid(prefix, editedText.size() - prefix - suffix) +
           original.right(suffix);
}

} // namespace qb
