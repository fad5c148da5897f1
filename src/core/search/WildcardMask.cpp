#include "core/search/WildcardMask.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace qb {

struct WildcardMask::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

namespace {

// One match-data block per thread: the masks need no captures, so a single pair does.
pcre2_match_data* threadMatchData() {
    struct Holder {
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}

} // namespace

WildcardMask::WildcardMask() : expression_(QStringLiteral("(?!)")) {}

WildcardMask WildcardMask::fromExpression(const QString& expression) {
    WildcardMask mask;
    mask.expression_ = expression;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.utf16()),
                                     PCRE2_SIZE(expression.size()), 0, &error, &errorOffset, nullptr);
    if (!code)
        return mask;
    auto holder = std::make_shared<Code>();
    holder->code = code;
    // JIT where the platform has it; the interpreter answers the same otherwise.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    holder->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(holder->context, matchLimit);
    pcre2_set_depth_limit(holder->context, depthLimit);
    mask.code_ = std::move(holder);
    return mask;
}

qsizetype WildcardMask::find(QStringView text, qsizetype offset) const {
    if (!code_ || offset < 0 || offset > text.size())
        return -1;
    pcre2_match_data* data = threadMatchData();
    // An empty view may carry no pointer; PCRE2 wants one all the same.
    static const char16_t empty = 0;
    const auto* subject =
        text.isEmpty() ? reinterpret_cast<PCRE2_SPTR>(&empty) : reinterpret_cast<PCRE2_SPTR>(text.utf16());
    const int rc = pcre2_match(code_->code, subject, PCRE2_SIZE(text.size()), PCRE2_SIZE(offset), 0, data,
                               code_->context);
    if (rc < 0)
        return -1; // no match, or a limit reached
    return qsizetype(pcre2_get_ovector_pointer(data)[0]);
}

} // namespace qb
