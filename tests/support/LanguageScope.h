#pragma once

#include "core/loc/Loc.h"

namespace qb::test {

// Sets the process-wide interface language for one test and puts the previous one
// back, so that tests never depend on each other's language.
class LanguageScope {
public:
    explicit LanguageScope(const char* code) : saved_(Loc::instance().language()) {
        Loc::instance().setLanguage(QString::fromLatin1(code));
    }
    ~LanguageScope() { Loc::instance().setLanguage(saved_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    QString saved_;
};

} // namespace qb::test
