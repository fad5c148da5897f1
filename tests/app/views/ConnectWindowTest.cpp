/*
 * Opens the connection dialog over a main window, fills it in as a user would and reads the
 * result, then measures whether its hints and check box texts fit. The dialog is created and shown
 * directly, events are processed once so that layout and focus settle, and the test deletes it
 * itself. A result exists only after OK has been accepted with a host.
 */
#include "app/views/ConnectWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/ConnectViewModel.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The owner is a widget held by value, so it is built before SetUp runs. The application member
// must therefore stay above it.
class ConnectWindowTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(800, 600);
        owner_.show();
    }
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
};

TEST_F(ConnectWindowTest, AnEmptyHostKeepsItOpenWithTheFocusInTheHostBox) {
    ConnectWindow* window = ConnectWindow::create(&owner_, std::nullopt, nullptr, {QStringLiteral("Work")});
    window->show();
    QCoreApplication::processEvents();
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    auto* host = window->findChild<QLineEdit*>(QStringLiteral("HostBox"));
    auto* port = window->findChild<QSpinBox*>(QStringLiteral("PortBox"));
    auto* protocol = window->findChild<QComboBox*>(QStringLiteral("ProtocolBox"));
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("OkButton"));
    // All five widgets are checked at once, before the first is used, so a renamed one stops the
    // test here.
    ASSERT_TRUE(name && host && port && protocol && ok);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("FTP / SFTP Connection"));
    EXPECT_GE(window->width(), 300);
    // An ampersand left in a label would be an access mark shown or swallowed as text.
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1Char('&'))) << label->text().toStdString();
    EXPECT_EQ(port->value(), 21);
    // Index 1 is SFTP. The port still holds the FTP default of 21, so it moves to 22 with the
    // protocol.
    protocol->setCurrentIndex(1);
    EXPECT_EQ(port->value(), 22);
    QTest::keyClicks(name, QStringLiteral("lab"));
    // A name alone is not enough: without a host, OK keeps the dialog open, puts the focus in the
    // host box and leaves no result.
    ok->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(host->hasFocus());
    EXPECT_FALSE(window->result().has_value());
    // The spaces around the address must be trimmed from the result.
    QTest::keyClicks(host, QStringLiteral(" 127.0.0.1 "));
    ok->click();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(window->result().has_value());
    EXPECT_EQ(window->result()->name, QStringLiteral("lab"));
    EXPECT_EQ(window->result()->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window->result()->port, 22);
    EXPECT_EQ(window->result()->protocol, ConnectionProtocol::Sftp);
    delete window;
    // The owner is required, whether the dialog comes from create or straight from the
    // constructor.
    EXPECT_THROW(ConnectWindow::create(nullptr, std::nullopt, nullptr, {}), ArgumentNullException);
    EXPECT_THROW(ConnectWindow(nullptr, nullptr), ArgumentNullException);
}

// Every hint in the boxes (the saved password's one included) and every check box text
// shows whole, in English and in the longer German texts; the window keeps its default
// width where nothing needs more.
TEST_F(ConnectWindowTest, HintsAndCheckBoxTextsAreNeverCut) {
    FtpConnectionInfo saved;
    saved.name = QStringLiteral("lab");
    saved.host = QStringLiteral("127.0.0.1");
    // A password that is saved but not loaded shows as a hint in its box.
    saved.passwordLoaded = false;
    // The main window's font, which the dialog takes from its owner.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10 + 4.0 / 3.0);
    owner_.setFont(font);
    for (const char* language : {"en", "de"}) {
        // The language is set before the dialog is built, so its width is worked out from the
        // texts of that language.
        test::LanguageScope scope(language);
        for (const std::optional<FtpConnectionInfo>& connection :
             {std::optional<FtpConnectionInfo>(), std::optional(saved)}) {
            ConnectWindow* window = ConnectWindow::create(&owner_, connection, nullptr, {});
            window->show();
            QCoreApplication::processEvents();
            EXPECT_GE(window->width(), 300);
            int hints = 0;
            for (QLineEdit* box : window->findChildren<QLineEdit*>()) {
                if (box->placeholderText().isEmpty())
                    continue;
                ++hints;
                const QFontMetrics metrics(box->font());
                // The minimum size hint of a line edit is one widest character plus frame and
                // margins. Taking that character off leaves the edges, and the box less its edges
                // is the room for text: a box of 200 with a hint of 50 and a character of 30 has
                // 180.
                const int room = box->width() - (box->minimumSizeHint().width() - metrics.maxWidth());
                EXPECT_LE(metrics.horizontalAdvance(box->placeholderText()), room)
                    << language << ": " << box->placeholderText().toStdString();
            }
            // Counting the hints keeps the loop from passing on none; the saved connection adds
            // the password hint to the usual five.
            EXPECT_EQ(hints, connection ? 6 : 5) << language;
            for (QCheckBox* check : window->findChildren<QCheckBox*>())
                EXPECT_GE(check->width(), check->sizeHint().width()) << check->text().toStdString();
            delete window;
        }
    }
}

} // namespace
} // namespace qb
