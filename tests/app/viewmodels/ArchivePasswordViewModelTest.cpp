/*
 * Checks the password prompt for an encrypted archive: when the error line shows, when the
 * password may be accepted, and which texts follow a language change. The second constructor
 * argument says whether an earlier password was refused. The models are driven directly through
 * their setters, and signal spies count the notifications.
 */
#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace qb;

TEST(ArchivePasswordViewModelTest, ErrorLineOnlyAfterARefusalAndWhileEmpty) {
    test::ensureShellTestApplication();
    test::LanguageScope english("en");
    EXPECT_THROW(ArchivePasswordViewModel(QString(), false), ArgumentNullException);

    ArchivePasswordViewModel first(QStringLiteral("a.zip"), false);
    EXPECT_FALSE(first.hasError());
    EXPECT_FALSE(first.canAccept());
    EXPECT_EQ(first.prompt(),
              QStringLiteral("The archive a.zip is encrypted. Enter the password to open it."));

    ArchivePasswordViewModel again(QStringLiteral("a.zip"), true);
    EXPECT_EQ(again.errorText(), QStringLiteral("Wrong password. Try again."));
    QSignalSpy accept(&again, &ArchivePasswordViewModel::canAcceptChanged);
    QSignalSpy error(&again, &ArchivePasswordViewModel::hasErrorChanged);
    // Three spaces are a valid password: the text is kept untrimmed, clears the error and enables
    // accepting.
    again.setPassword(QStringLiteral("   "));
    EXPECT_FALSE(again.hasError());
    EXPECT_TRUE(again.canAccept());
    EXPECT_EQ(again.password(), QStringLiteral("   "));
    // Setting the same text again must notify nobody, so both spies still stand at 1.
    again.setPassword(QStringLiteral("   "));
    EXPECT_EQ(accept.count(), 1);
    EXPECT_EQ(error.count(), 1);
    // Emptying the field brings the error back, because this model was created after a refusal.
    again.setPassword(QString());
    EXPECT_TRUE(again.hasError());
    EXPECT_FALSE(again.canAccept());
}

TEST(ArchivePasswordViewModelTest, RetranslateReTextsTitlePromptAndError) {
    test::ensureShellTestApplication();
    test::LanguageScope english("en");
    ArchivePasswordViewModel model(QStringLiteral("b.zip"), true);
    const QString title = model.title();
    QSignalSpy titles(&model, &ArchivePasswordViewModel::titleChanged);
    QSignalSpy prompts(&model, &ArchivePasswordViewModel::promptChanged);
    QSignalSpy errors(&model, &ArchivePasswordViewModel::errorTextChanged);
    // The texts change only through retranslate(), so the new language must be active before that
    // call.
    test::LanguageScope polish("pl");
    model.retranslate();
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_NE(model.title(), title);
    EXPECT_TRUE(model.prompt().contains(QStringLiteral("b.zip")));
}
