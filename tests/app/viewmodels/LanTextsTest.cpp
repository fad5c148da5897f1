/*
 * Checks the wording LanTexts gives for LAN error codes, service problems, quoted names and
 * addresses. Error codes pass through two separate tables, one for fetching settings and one for
 * pairing, so the same code can read differently in each. Tests that compare English sentences
 * create a LanguageScope first, because the texts follow the current language; the key test loads
 * the catalog itself and needs no scope. Loops up to LanErrors::count and LanProblems::count cover
 * the codes that the written-out case lists leave out.
 */
#include "app/viewmodels/LanTexts.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/TranslationCatalog.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::LanguageScope;

// Shared by two functions: pull errors use it for OffLink and Storage, and action errors for every
// code except Storage.
const QString unavailable =
    QStringLiteral("Local network synchronization is unavailable right now — see the Synchronization tab for details.");
// The name is fixed in the literal because the pull tests pass “Desk” as the computer's name.
const QString protocol =
    QStringLiteral("The computer “Desk” responded unexpectedly (protocol error). Update QuillBarrow on both computers.");
// Pairing has no name to show, since pairingError takes just a code and an address; hence “the
// other computer”.
const QString pairingProtocol =
    QStringLiteral("The other computer responded unexpectedly (protocol error). Update QuillBarrow on both computers.");

// The wording depends on the action: Storage reads here as synchronization being unavailable,
// while pairing says that the pairing could not be saved.
TEST(LanTextsTest, PullErrorsReadTheCodeAsAPullDoes) {
    LanguageScope english("en");
    // Passed in every case, but of these texts only the PinMismatch one shows it.
    const LanAddress address = LanAddress::ipv4(192, 168, 1, 20);
    struct Case {
        LanError error;
        QString text;
    };
    const Case cases[] = {
        {LanError::NotPaired,
         QStringLiteral("The computer “Desk” no longer has this computer on its list of paired computers. You "
                        "can remove “Desk” from the list or pair the computers again.")},
        {LanError::Cancelled, QStringLiteral("The connection to “Desk” was interrupted.")},
        {LanError::Unknown, protocol},
        {LanError::OffLink, unavailable},
        {LanError::Storage, unavailable},
        {LanError::PinMismatch,
         QStringLiteral("A computer other than “Desk” answers at 192.168.1.20 — it may have been given an address "
                        "that “Desk” used before. Synchronization was stopped. If the pairings were removed on "
                        "“Desk” or QuillBarrow was reinstalled there, remove it from the list and pair the "
                        "computers again.")},
        {LanError::AlreadyRunning,
         QStringLiteral("Synchronization with another computer is already in progress (perhaps in another "
                        "QuillBarrow window). Wait until it finishes.")},
    };
    // The streamed number tells which code failed, as the loop gives no other hint.
    for (const Case& c : cases)
        EXPECT_EQ(LanTexts::pullError(c.error, QStringLiteral("Desk"), address), c.text)
            << static_cast<int>(c.error);

    // Without an address the sentence keeps its shape and puts “?” in the gap, the same mark
    // addressText gives for an empty optional.
    const QString withoutAddress = LanTexts::pullError(LanError::PinMismatch, QStringLiteral("Desk"), std::nullopt);
    EXPECT_TRUE(withoutAddress.contains(QStringLiteral(" answers at ? — "))) << withoutAddress.toStdString();
}

// NotPaired and PairingClosed must give one and the same sentence, and the three protocol-like
// codes share another.
TEST(LanTextsTest, PairingErrorsReadTheCodeAsPairingDoes) {
    LanguageScope english("en");
    const LanAddress address = LanAddress::ipv4(10, 0, 0, 7);
    struct Case {
        LanError error;
        // Varies by case: OffLink appears with and without an address, so both the dotted form and
        // “?” are checked in the same sentence.
        std::optional<LanAddress> address;
        QString text;
    };
    const Case cases[] = {
        {LanError::NotPaired, std::nullopt, QStringLiteral("The pairing window is not open on the other computer.")},
        {LanError::PairingClosed, std::nullopt,
         QStringLiteral("The pairing window is not open on the other computer.")},
        {LanError::OffLink, address,
         QStringLiteral("The address 10.0.0.7 is not on this computer's local network. Both computers must be on "
                        "the same network.")},
        {LanError::OffLink, std::nullopt,
         QStringLiteral("The address ? is not on this computer's local network. Both computers must be on the "
                        "same network.")},
        {LanError::PinMismatch, address, pairingProtocol},
        {LanError::PackageDamaged, address, pairingProtocol},
        {LanError::PackageNewer, address, pairingProtocol},
        {LanError::Storage, std::nullopt,
         QStringLiteral("Could not save the pairing on this computer, so pairing was stopped. Try again.")},
        {LanError::Unreachable, address,
         QStringLiteral("Could not connect to 10.0.0.7. Check that the pairing window is open on the other "
                        "computer and that a firewall is not blocking QuillBarrow.")},
        {LanError::PairingAlreadyOpen, std::nullopt,
         QStringLiteral("The pairing window is already open in another QuillBarrow window.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanTexts::pairingError(c.error, c.address), c.text) << static_cast<int>(c.error);
}

// A value with no entry in the tables must throw rather than fall back to a general text.
TEST(LanTextsTest, CodesOutsideTheErrorListAreRefusedNamingTheArgument) {
    // One value below the list and two above it, so both bounds are checked.
    for (int value : {-1, 31, 200}) {
        const auto error = static_cast<LanError>(value);
        // The key functions and the text functions are called apart, as each must refuse by
        // itself. The other arguments are valid, which leaves the code as the sole reason to
        // throw.
        for (const auto& call : std::initializer_list<std::function<void()>>{
                 [&] { LanTexts::pullErrorKey(error); }, [&] { LanTexts::pairingErrorKey(error); },
                 [&] { LanTexts::pullError(error, QStringLiteral("Desk"), std::nullopt); },
                 [&] { LanTexts::pairingError(error, std::nullopt); }}) {
            try {
                call();
                // Records the failure without leaving the loop, so the remaining calls and values
                // still run.
                ADD_FAILURE() << "accepted " << value;
            } catch (const ArgumentOutOfRangeException& e) {
                EXPECT_EQ(e.paramName(), QStringLiteral("error"));
                // The exception carries the number as decimal text, for example "-1" for the first
                // value.
                EXPECT_EQ(e.actualValue(), QString::number(value));
            }
        }
    }
}

TEST(LanTextsTest, ActionErrorsQuotesAndAddresses) {
    LanguageScope english("en");
    EXPECT_EQ(LanTexts::actionError(LanError::Storage),
              QStringLiteral("Could not save this change on this computer. Try again."));
    // Storage is the one code with its own action text; the loop skips it and expects the general
    // text for the rest.
    for (int value = 0; value < LanErrors::count; ++value) {
        if (value != static_cast<int>(LanError::Storage)) {
            EXPECT_EQ(LanTexts::actionError(static_cast<LanError>(value)), unavailable) << value;
        }
    }

    EXPECT_EQ(LanTexts::quoted(QStringLiteral("Synchronize Now")), QStringLiteral("“Synchronize Now”"));
    {
        // The block limits Polish to this check, so the lines after it run outside this scope.
        // Polish opens a quotation with the low mark „ where English uses “.
        LanguageScope polish("pl");
        EXPECT_EQ(LanTexts::quoted(QStringLiteral("Biuro")), QStringLiteral("„Biuro”"));
    }

    EXPECT_EQ(LanTexts::addressText(std::nullopt), QStringLiteral("?"));
    EXPECT_EQ(LanTexts::addressText(LanAddress::ipv4(192, 0, 2, 9)), QStringLiteral("192.0.2.9"));
    // Builds an IPv4-mapped IPv6 address: ten zero bytes from the initializer, two bytes of 0xff,
    // then the four IPv4 bytes 192, 0, 2, 1. It must be shown in plain dotted form, not as IPv6.
    std::array<std::uint8_t, 16> mapped{};
    mapped[10] = mapped[11] = 0xff;
    mapped[12] = 192, mapped[13] = 0, mapped[14] = 2, mapped[15] = 1;
    EXPECT_EQ(LanTexts::addressText(LanAddress::ipv6(mapped)), QStringLiteral("192.0.2.1"));
}

// Every key the two error tables can give, and the other LAN texts, must be in all five
// languages: a missing one shows the Polish text (or the key) in a failure message.
TEST(LanTextsTest, EveryKeyIsInEveryLanguage) {
    const QStringList languages{QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                                QStringLiteral("de"), QStringLiteral("fr")};
    const TranslationCatalog catalog = TranslationCatalog::loadEmbedded(languages, QStringLiteral("pl"));
    // These keys do not come from the error tables, so the loop below would not collect them.
    QStringList keys{QStringLiteral("settings.sync.lan_save_error"), QStringLiteral("pairing.other_system"),
                     QStringLiteral("common.quoted")};
    // Several codes share a key, so the list holds duplicates; testing one twice changes nothing.
    for (int value = 0; value < LanErrors::count; ++value) {
        keys << LanTexts::pullErrorKey(static_cast<LanError>(value))
             << LanTexts::pairingErrorKey(static_cast<LanError>(value));
    }
    // Looks in the language's own table instead of asking for a translation, because a fallback to
    // Polish would hide the gap.
    for (const QString& language : languages) {
        for (const QString& key : keys)
            EXPECT_TRUE(catalog.tables().value(language).contains(key)) << language.toStdString() << " "
                                                                        << key.toStdString();
    }
}

TEST(LanTextsTest, ProblemBannersNameTheBusyPorts) {
    LanguageScope english("en");
    const QString portsText =
        QStringLiteral("None of the synchronization ports (%1) could be opened — other programs are using them. "
                       "This computer is not sharing its settings or files now and cannot be paired; fetching "
                       "settings from other computers works.");
    // With no problem set, the text must be empty but not null. QString tells these apart, and
    // both checks are needed to pin it down.
    LanServiceStatus status;
    status.state = LanServiceState::Running;
    EXPECT_TRUE(LanTexts::problemText(status).isEmpty());
    EXPECT_FALSE(LanTexts::problemText(status).isNull());

    // busyPorts is still empty here, and the text then names the full set of four ports.
    status.problem = LanProblem::PortsBusy;
    EXPECT_EQ(LanTexts::problemText(status), portsText.arg(QStringLiteral("28217, 28218, 28219, 28220")));
    // Once ports are listed, just those are named: 28217 and 28219, without the two between and
    // after them.
    status.busyPorts = {28217, 28219};
    EXPECT_EQ(LanTexts::problemText(status), portsText.arg(QStringLiteral("28217, 28219")));

    // Starts from a fresh status so that the ports set above cannot reach this text.
    status = {};
    status.problem = LanProblem::NewerFile;
    EXPECT_EQ(LanTexts::problemText(status),
              QStringLiteral("The pairings were saved by a newer version of QuillBarrow. Update the program on this "
                             "computer or remove the pairings."));

    // Starts at 1 to leave out None, which has no key and is checked on its own below.
    for (int value = 1; value < LanProblems::count; ++value)
        EXPECT_TRUE(LanTexts::problemKey(static_cast<LanProblem>(value)).has_value()) << value;
    EXPECT_FALSE(LanTexts::problemKey(LanProblem::None).has_value());
    try {
        // A value outside the list throws, unlike None, which is valid and gives an empty
        // optional.
        LanTexts::problemKey(static_cast<LanProblem>(6));
        ADD_FAILURE() << "accepted 6";
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("problem"));
        EXPECT_EQ(e.actualValue(), QStringLiteral("6"));
    }
}

} // namespace
} // namespace qb
