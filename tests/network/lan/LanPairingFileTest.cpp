/*
 * Checks how a pairing file is sealed, opened, validated and rewritten. Data goes through
 * LanPairingFile::seal and open for round trips, while hand-written TOML is sealed directly with
 * SealedFile, so that open also meets texts the writer would refuse to produce. The text helpers
 * combine a valid header with peer tables, and the tests spoil one detail at a time. What a
 * rewrite keeps is judged on the serialized document, because sealed bytes differ from one call to
 * the next. Where open's result is compared as a number, 0 is success, 1 a refused text and 2 a
 * newer format.
 */
#include "LanPairingTestData.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/sync/SealedFile.h"
#include "network/lan/LanPairingFile.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test::lan;

namespace {

// Goes past the checks LanPairingFile::seal makes on its data, so any bytes can reach the parser
// in an intact container. The 1 is the container's version, which is separate from the `format`
// key inside the text.
QByteArray sealText(const QByteArray& text, const QByteArray& key = syncKey()) {
    return SealedFile::seal(LanPairingFile::magic(), 1, LanPairingFile::label(), key, text);
}

// Hands over what open left in its output even when the text was refused, so a caller's earlier
// value is replaced in both cases.
int openText(const QByteArray& text, std::optional<LanPairingData>* data = nullptr) {
    std::optional<LanPairingData> opened;
    const int result = LanPairingFile::open(sealText(text), syncKey(), opened);
    if (data)
        *data = opened;
    return result;
}

// The four required keys and nothing else; the Base64 values decode to three bytes each. It ends
// with a newline so that tests can append lines, and further top-level keys must come before the
// first table, or TOML would count them to that table.
const QByteArray header =
    "format = 1\ncreated = 1767225600000\ncertificate = \"MIIB\"\nprivate_key = \"AAEC\"\n";

// The text in more follows the last key of the table, so plain keys in it belong to this same
// peer. A [peers.sub] header in it also attaches to this peer, as the latest entry of the array.
QByteArray peerTable(const QByteArray& key = QByteArray(64, 'a'), const QByteArray& more = {}) {
    return "[[peers]]\nkey = \"" + key +
           "\"\nname = \"Desk\"\nplatform = \"linux\"\npaired = 5\n"
           "discovery_key = \"" +
           QByteArray(64, 'b') + "\"\n" + more;
}

// The plain text of the document, which can be compared between rewrites; the sealed form cannot,
// because of its fresh nonce.
QString documentText(const LanPairingData& data) {
    return Settings::serialize(LanPairingFile::toDocument(data));
}

} // namespace

TEST(LanPairingFileTest, SealsAndOpensEveryMember) {
    LanPairingData data = pairingData(2);
    // A file without this key reads as serving, so false is the value that shows whether the
    // member was really written.
    data.serving = false;
    data.peers[0].sharePasswords = true;
    data.peers[0].address = QStringLiteral("192.168.1.20");
    data.peers[0].port = 28218;
    data.peers[0].lastSync = QDateTime::fromMSecsSinceEpoch(1767225601000, Qt::UTC);
    // The last millisecond of the year 9999 and the highest time accepted; 253402300800000, one
    // more, is refused in the table of the next test.
    data.peers[1].lastServed = QDateTime::fromMSecsSinceEpoch(253402300799999, Qt::UTC);

    const QByteArray sealed = LanPairingFile::seal(data, syncKey());
    // The prefix is the six letters, a zero byte and the version. The length 8 is given because
    // the literal contains that zero, where a QByteArray made without a length would end.
    EXPECT_TRUE(sealed.startsWith(QByteArray("QBSLAN\0\1", 8)));
    EXPECT_EQ(LanPairingFile::label().size(), 23);
    EXPECT_NE(LanPairingFile::seal(data, syncKey()), sealed) << "the nonce is fresh each time";

    std::optional<LanPairingData> opened;
    ASSERT_EQ(LanPairingFile::open(sealed, syncKey(), opened), LanPairingFile::Opened);
    EXPECT_EQ(opened->created, data.created);
    EXPECT_FALSE(opened->serving);
    EXPECT_EQ(opened->certificateDer, data.certificateDer);
    EXPECT_EQ(opened->privateKey, data.privateKey);
    ASSERT_EQ(opened->peers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(opened->peers[i].toInfo(), data.peers[i].toInfo()) << i;
        EXPECT_EQ(opened->peers[i].keyBytes, data.peers[i].keyBytes);
        EXPECT_EQ(opened->peers[i].discoveryKey, data.peers[i].discoveryKey);
    }
    // Comparing two QDateTime values compares the instants, whatever their offsets, so that the
    // time comes back in UTC needs a check of its own.
    EXPECT_EQ(opened->peers[0].lastSync->offsetFromUtc(), 0);

    // Starts out filled, to show that a failed open clears the output and leaves no earlier data
    // in the caller's hands.
    std::optional<LanPairingData> none = data;
    EXPECT_EQ(LanPairingFile::open(sealed, syncKey('\x22'), none), LanPairingFile::Unreadable);
    EXPECT_FALSE(none.has_value());
    // A wrong key is an ordinary result, but an empty one is the caller's error and throws.
    EXPECT_THROW(LanPairingFile::open(sealed, QByteArray(), none), ArgumentException);
}

TEST(LanPairingFileTest, ReadsOptionalFieldsAndRefusesBrokenOnes) {
    // Most rows spoil one thing in a valid text. "format 2" has none of the other required keys
    // and still gives 2, so a newer format is recognized before the rest is checked; 0 and -1 are
    // not newer but broken and give 1.
    const struct {
        const char* why;
        QByteArray text;
        int result;
    } cases[] = {
        {"minimal", header, 0},
        {"empty peers array", header + "peers = []\n", 0},
        {"peers of numbers", header + "peers = [1, 2]\n", 1},
        {"peers a string", header + "peers = \"x\"\n", 1},
        {"format 2", "format = 2\n", 2},
        {"format 0", QByteArray(header).replace("format = 1", "format = 0"), 1},
        {"format -1", QByteArray(header).replace("format = 1", "format = -1"), 1},
        {"format as a string", QByteArray(header).replace("format = 1", "format = \"1\""), 1},
        {"no format", QByteArray(header).replace("format = 1\n", ""), 1},
        {"no created", QByteArray(header).replace("created = 1767225600000\n", ""), 1},
        {"created negative", QByteArray(header).replace("1767225600000", "-1"), 1},
        {"created too late", QByteArray(header).replace("1767225600000", "253402300800000"), 1},
        {"created as a float", QByteArray(header).replace("1767225600000", "1767225600000.0"), 1},
        {"serving as a string", header + "serving = \"true\"\n", 1},
        {"empty certificate", QByteArray(header).replace("\"MIIB\"", "\"\""), 1},
        {"certificate not Base64", QByteArray(header).replace("\"MIIB\"", "\"M!IB\""), 1},
        {"private key without padding", QByteArray(header).replace("\"AAEC\"", "\"AAE\""), 1},
        {"not TOML", "format = 1\ncreated = \n", 1},
        {"invalid UTF-8", header + "x = \"\xff\"\n", 1},
        {"byte order mark", "\xEF\xBB\xBF" + header, 1},
        {"empty text", "", 1},
        {"a peer", header + peerTable(), 0},
        {"key of 63 digits", header + peerTable(QByteArray(63, 'a')), 1},
        {"key of 65 digits", header + peerTable(QByteArray(65, 'a')), 1},
        {"key not hexadecimal", header + peerTable(QByteArray(63, 'a') + "g"), 1},
        {"upper-case key", header + peerTable(QByteArray(64, 'A')), 0},
        {"negative last_sync", header + peerTable(QByteArray(64, 'a'), "last_sync = -5\n"), 1},
        {"last_served too late", header + peerTable(QByteArray(64, 'a'), "last_served = 253402300800000\n"),
         1},
        {"port out of range", header + peerTable(QByteArray(64, 'a'), "port = 65536\n"), 1},
        {"port as a string", header + peerTable(QByteArray(64, 'a'), "port = \"1\"\n"), 1},
        {"IPv6 address", header + peerTable(QByteArray(64, 'a'), "address = \"::1\"\n"), 1},
        {"address a name", header + peerTable(QByteArray(64, 'a'), "address = \"host\"\n"), 1},
        {"share_passwords as 1", header + peerTable(QByteArray(64, 'a'), "share_passwords = 1\n"), 1},
        {"missing platform", header + QByteArray(peerTable()).replace("platform = \"linux\"\n", ""), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openText(c.text), c.result) << c.why;

    std::optional<LanPairingData> data;
    ASSERT_EQ(openText(header + "peers = []\n", &data), 0);
    EXPECT_TRUE(data->serving) << "a file without serving serves";
    EXPECT_TRUE(data->peers.isEmpty());
    EXPECT_FALSE(documentText(*data).contains(QStringLiteral("peers"))) << "no peers key without peers";

    ASSERT_EQ(openText(header + peerTable(QByteArray(64, 'A'), "address = \"10.1\"\nlast_sync = 0\n"), &data),
              0);
    const LanPeer& peer = data->peers.at(0);
    EXPECT_FALSE(peer.sharePasswords);
    EXPECT_EQ(peer.port, 0);
    EXPECT_EQ(peer.address, QStringLiteral("10.0.0.1")) << "the canonical form of a short address";
    EXPECT_FALSE(peer.lastSync.has_value());
    EXPECT_EQ(peer.key(), QString(64, QLatin1Char('a')));
    const QString rewritten = documentText(*data);
    EXPECT_TRUE(rewritten.contains(QStringLiteral("key = \"") + QString(64, QLatin1Char('a'))));
    // The missing time is written back as 0, so reading and writing agree; the -5 in the table
    // above is refused instead.
    EXPECT_TRUE(rewritten.contains(QStringLiteral("last_sync = 0")));

    ASSERT_EQ(openText(header + peerTable(QByteArray(64, 'a'), "name = \"x\"\n"), &data), 1)
        << "a key given twice is no TOML";
    // The doubled backslashes leave the escapes to the TOML parser. The leading tab and the
    // trailing space are dropped, and the two no-break spaces become one plain space.
    ASSERT_EQ(
        openText(header + peerTable(QByteArray(64, 'a')).replace("\"Desk\"", "\"\\tDesk\\u00a0\\u00a0Top \""),
                 &data),
        0);
    EXPECT_EQ(data->peers.at(0).name, QStringLiteral("Desk Top")) << "names are cleaned";
}

TEST(LanPairingFileTest, TakesTheFirstOfOneKeyAndAtMost32Entries) {
    std::optional<LanPairingData> data;
    // The first two tables carry the same key, as the case of its digits does not count. The later
    // one, "Second", is dropped without an error, so three tables give two peers.
    QByteArray text = header + peerTable(QByteArray(64, 'a')) +
                      peerTable(QByteArray(64, 'A')).replace("\"Desk\"", "\"Second\"") +
                      peerTable(QByteArray(64, 'c'));
    ASSERT_EQ(openText(text, &data), 0);
    ASSERT_EQ(data->peers.size(), 2);
    EXPECT_EQ(data->peers[0].name, QStringLiteral("Desk"));
    EXPECT_EQ(data->peers[1].key(), QString(64, QLatin1Char('c')));

    // The limit applies to the tables as written, before repeated keys are dropped: 32 copies of
    // one peer open, 33 are refused although they too would come down to a single peer.
    QByteArray same32 = header, same33 = header;
    for (int i = 0; i < 32; ++i)
        same32 += peerTable();
    same33 = same32 + peerTable();
    EXPECT_EQ(openText(same32), 0);
    EXPECT_EQ(openText(same33), 1) << "33 tables, even of one key";
}

TEST(LanPairingFileTest, ContainerVersionsAndDamage) {
    const QByteArray sealed = LanPairingFile::seal(pairingData(1), syncKey());
    std::optional<LanPairingData> data;
    QByteArray newer = sealed;
    // Byte 7 holds the container version, after the six letters and the zero byte.
    newer[7] = 2;
    newer.truncate(12); // nothing left to decrypt: the version alone decides
    EXPECT_EQ(LanPairingFile::open(newer, syncKey(), data), LanPairingFile::Newer);
    QByteArray older = sealed;
    // Version 0 is below the known 1, so it counts as unreadable and not as newer.
    older[7] = 0;
    EXPECT_EQ(LanPairingFile::open(older, syncKey(), data), LanPairingFile::Unreadable);
    EXPECT_EQ(LanPairingFile::open(sealed.left(sealed.size() - 1), syncKey(), data),
              LanPairingFile::Unreadable);
    // Offsets 0 and 6 lie in the magic, the others behind the version byte, up to the last byte.
    // Byte 7 is left out: flipping its lowest bit turns 1 into 0, the case tested above.
    for (qsizetype at : {qsizetype(0), qsizetype(6), qsizetype(10), qsizetype(40), sealed.size() - 1}) {
        QByteArray damaged = sealed;
        // XOR with 1 flips a single bit, so the byte is sure to differ from what it was.
        damaged[at] = char(damaged[at] ^ 0x01);
        EXPECT_EQ(LanPairingFile::open(damaged, syncKey(), data), LanPairingFile::Unreadable) << at;
    }
    QByteArray otherKind = sealed;
    // The replacement has the same length, so everything behind the six letters stays in place and
    // the kind alone is wrong.
    otherKind.replace(0, 6, "QBSPWD");
    EXPECT_EQ(LanPairingFile::open(otherKind, syncKey(), data), LanPairingFile::Unreadable);
}

TEST(LanPairingFileTest, KeepsUnknownKeysInOrderThroughRewrites) {
    // Mixes unknown plain keys, tables and arrays of tables at the top level and inside a peer.
    // The top-level ones stand before [[peers]], while [peers.sub] and [[peers.log]] belong to the
    // peer just opened.
    const QByteArray text =
        header +
        "later = \"kept\"\nformat_note = 3\n"
        "[nested]\ninner = { deep = [1, 2] }\n"
        "[[history]]\nwhen = 1\n[[history]]\nwhen = 2\n" +
        peerTable(QByteArray(64, 'a'), "future = true\nkey_note = \"n\"\n[peers.sub]\nx = 1\n") +
        "[[peers.log]]\nat = 7\n";
    std::optional<LanPairingData> data;
    ASSERT_EQ(openText(text, &data), 0);
    // Known keys such as created or peers are not repeated in extra, and the two [[history]]
    // tables count as one key holding an array.
    EXPECT_EQ(data->extra->keys(), (QStringList{QStringLiteral("later"), QStringLiteral("format_note"),
                                                QStringLiteral("nested"), QStringLiteral("history")}));
    EXPECT_EQ(data->peers[0].extra->keys(), (QStringList{QStringLiteral("future"), QStringLiteral("key_note"),
                                                         QStringLiteral("sub"), QStringLiteral("log")}));
    const QString first = documentText(*data);
    std::optional<LanPairingData> again;
    // A second pass through seal and open must give the same text, so repeated rewrites neither
    // lose nor reorder unknown keys.
    ASSERT_EQ(LanPairingFile::open(LanPairingFile::seal(*data, syncKey()), syncKey(), again), 0);
    EXPECT_EQ(documentText(*again), first);
    EXPECT_EQ(again->extra->keys(), data->extra->keys());
    EXPECT_EQ(again->extra->value(QStringLiteral("history")).array()->size(), 2);

    // An unknown key named like a known one never overrides the known value.
    LanPairingData sneaky = pairingData(1);
    // Puts names into extra that the parser keeps out of it. If extra won, format 9 would stop the
    // file from opening with 0, serving would turn false and the peer's key would be "x".
    sneaky.extra->set(QStringLiteral("format"), 9);
    sneaky.extra->set(QStringLiteral("serving"), false);
    sneaky.peers[0].extra->set(QStringLiteral("key"), QStringLiteral("x"));
    ASSERT_EQ(LanPairingFile::open(LanPairingFile::seal(sneaky, syncKey()), syncKey(), again), 0);
    EXPECT_TRUE(again->serving);
    EXPECT_EQ(again->peers[0].keyBytes, sneaky.peers[0].keyBytes);
}

TEST(LanPairingFileTest, TheWriterRefusesInvalidData) {
    // Expects seal to throw ArgumentException for the given parameter. Returning normally is
    // recorded as a failure, and an exception of another type leaves the lambda and fails the
    // test. An empty message means that just the parameter name is compared.
    const auto refuses = [](const LanPairingData& data, const QString& param, const QString& message) {
        try {
            LanPairingFile::seal(data, syncKey());
            ADD_FAILURE() << message.toStdString();
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), param);
            if (!message.isEmpty())
                EXPECT_EQ(error.message(), message);
        }
    };
    LanPairingData data = pairingData(1);
    // Empty but not null, which the writer reports with a message on "data"; the null private key
    // at the end of this test is reported by its own name instead. Each case starts from fresh
    // valid data, so that a single defect decides the outcome.
    data.certificateDer = QByteArray("");
    refuses(data, QStringLiteral("data"),
            QStringLiteral("Plik parowań wymaga certyfikatu i klucza prywatnego."));
    // One more than the reader's limit of 32, so the writer cannot produce a file that would not
    // open again.
    data = pairingData(33);
    refuses(data, QStringLiteral("data"), QStringLiteral("Najwyżej 32 sparowanych komputerów."));
    data = pairingData(1);
    // Leaves 31 of the 32 bytes.
    data.peers[0].keyBytes.chop(1);
    refuses(data, QStringLiteral("peer"),
            QStringLiteral("Klucz i klucz wykrywania sparowanego komputera mają po 32 bajty."));
    data = pairingData(1);
    data.peers[0].address = QStringLiteral("fe80::1");
    refuses(data, QStringLiteral("peer"),
            QStringLiteral("Adres sparowanego komputera musi być adresem IPv4: fe80::1"));
    data = pairingData(1);
    data.peers[0].port = 65536;
    refuses(data, QStringLiteral("peer"),
            QStringLiteral("Port sparowanego komputera jest poza zakresem 0–65535."));
    data = pairingData(1);
    // A null name is reported as peer.Name, unlike the bad values above, which are reported as
    // peer.
    data.peers[0].name = QString();
    refuses(data, QStringLiteral("peer.Name"), {});
    data = pairingData(1);
    // extra is a pointer and must be set even when there are no unknown keys; null is not taken as
    // an empty table.
    data.peers[0].extra = nullptr;
    refuses(data, QStringLiteral("peer.Extra"), {});
    data = pairingData(1);
    data.privateKey = QByteArray();
    refuses(data, QStringLiteral("data.PrivateKey"), {});
}
