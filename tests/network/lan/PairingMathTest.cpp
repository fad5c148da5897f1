/*
 * Checks the pairing arithmetic with fixed values, with swapped or altered inputs, with inputs of
 * the wrong length, and against a second implementation. The values build on each other: two
 * fingerprints and two hellos give a 32-byte transcript, the transcript and the nonces give the
 * commitment, the code and the discovery key, and a discovery key in turn keys the lookup and
 * found tags. The tests share no state beyond two small byte-string helpers, so they can run in
 * any order. The last one starts a Python process and therefore needs python3 with the
 * cryptography package on the machine.
 */
#include "network/lan/PairingMath.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace qb;

namespace {

QByteArray filled(int size, char value) {
    return QByteArray(size, value);
}

// The bound is exclusive, so each byte is drawn from 0 to 255. The generator is passed by
// reference: every call advances it, so reordering calls in a test changes the inputs that follow.
QByteArray randomBytes(QRandomGenerator& random, int size) {
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace

TEST(PairingMathTest, CodesAreSixDigitsFromTheFirstEightDigestBytes) {
    // Eight 0xFF bytes read as one unsigned number are 18446744073709551615, and the remainder
    // modulo 1000000 is 551615. Signed arithmetic would give -1 here, so this value also pins the
    // unsigned reading.
    EXPECT_EQ(PairingMath::codeOfDigest(filled(32, char(0xFF))), 551615);
    EXPECT_EQ(PairingMath::formatCode(551615), QStringLiteral("551 615"));
    EXPECT_EQ(PairingMath::codeOfDigest(filled(32, 0)), 0);
    // Ends up as seven zero bytes, then 01, then 24 bytes of 0xAB. Big-endian, the first eight
    // bytes are the number 1; read little-endian, or with the 0xAB tail included, they would give
    // something else.
    QByteArray digest = filled(32, char(0xAB));
    digest[7] = 1;
    digest.replace(0, 7, filled(7, 0));
    EXPECT_EQ(PairingMath::codeOfDigest(digest), 1) << "only the first 8 bytes, big-endian, count";

    const struct {
        int code;
        const char* text;
    } formats[] = {{0, "000 000"}, {7, "000 007"}, {123456, "123 456"}, {999999, "999 999"}};
    for (const auto& c : formats)
        EXPECT_EQ(PairingMath::formatCode(c.code), QString::fromLatin1(c.text));
    // The nearest values outside the accepted range 0 to 999999. FAIL returns from the test, so a
    // value that is wrongly accepted also ends the loop.
    for (int bad : {1'000'000, -1}) {
        try {
            PairingMath::formatCode(bad);
            FAIL() << bad;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("code"));
        }
    }
}

TEST(PairingMathTest, EveryInputAndItsPlaceChangesTheResult) {
    const QByteArray a = filled(32, 1), b = filled(32, 2);
    const QByteArray hello("type = \"pair_hello\"\n");
    // The baseline that the next comparisons vary. Fingerprints and hellos are swapped separately,
    // so a transcript that ignored the order of either pair would be caught.
    const QByteArray t = PairingMath::transcript(a, b, hello, QByteArray("x"));
    EXPECT_EQ(t.size(), 32);
    EXPECT_NE(t, PairingMath::transcript(b, a, hello, QByteArray("x")));
    EXPECT_NE(t, PairingMath::transcript(a, b, QByteArray("x"), hello));
    // Length prefixes: two empty hellos differ from one hello of the same bytes.
    EXPECT_NE(PairingMath::transcript(a, b, {}, {}), PairingMath::transcript(a, b, QByteArray(4, '\0'), {}));

    const QByteArray n1 = filled(32, 3), n2 = filled(32, 4);
    EXPECT_NE(PairingMath::code(t, n1, n2), PairingMath::code(t, n2, n1));
    EXPECT_NE(PairingMath::discoveryKey(t, n1, n2), PairingMath::discoveryKey(t, n2, n1));
    EXPECT_NE(PairingMath::commit(t, n1), PairingMath::commit(t, n2));
    // With the same transcript and nonce material, the commitment and the discovery key must still
    // differ, so that revealing one kind of value does not give the other.
    EXPECT_NE(PairingMath::commit(t, n1), PairingMath::discoveryKey(t, n1, n1).left(32));

    const QByteArray key = PairingMath::discoveryKey(t, n1, n2), nonce = filled(16, 5);
    EXPECT_EQ(PairingMath::lookupTag(key, a, nonce).size(), 16);
    // The same key, fingerprint and nonce go into both tags, so a lookup tag cannot be sent back
    // as a found tag.
    EXPECT_NE(PairingMath::lookupTag(key, a, nonce), PairingMath::foundTag(key, a, nonce, 0).left(16));
    // 0 and 65535 are the ends of what two bytes can hold; the loop below tries the first value
    // past each end.
    EXPECT_NO_THROW(PairingMath::foundTag(key, a, nonce, 0));
    EXPECT_NO_THROW(PairingMath::foundTag(key, a, nonce, 65535));
    // Ports 1 and 256 are the bytes 00 01 and 01 00.
    EXPECT_NE(PairingMath::foundTag(key, a, nonce, 1), PairingMath::foundTag(key, a, nonce, 256));
    for (int port : {65536, -1}) {
        try {
            PairingMath::foundTag(key, a, nonce, port);
            FAIL() << port;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("port"));
        }
    }

    EXPECT_TRUE(PairingMath::tagsEqual(filled(16, 9), filled(16, 9)));
    // Unequal lengths must compare as different, not throw or match on the common prefix of 15
    // bytes.
    EXPECT_FALSE(PairingMath::tagsEqual(filled(16, 9), filled(15, 9)));
    QByteArray last = filled(16, 9);
    // The difference sits in the last byte, so a comparison that stopped early would wrongly
    // report a match.
    last[15] = 8;
    EXPECT_FALSE(PairingMath::tagsEqual(filled(16, 9), last));
}

TEST(PairingMathTest, RefusesInputsOfTheWrongLengthByName) {
    const QByteArray ok32 = filled(32, 1), ok16 = filled(16, 1);
    // Each row breaks the length of one argument and keeps the others valid, so the parameter name
    // in the exception can come from that argument alone. Lengths both below and above the
    // expected one are tried, including 0.
    const struct {
        std::function<void()> call;
        const char* param;
        int expected;
        int actual;
    } cases[] = {
        {[&] { PairingMath::transcript(filled(31, 1), ok32, {}, {}); }, "fpInitiator", 32, 31},
        {[&] { PairingMath::transcript(ok32, filled(33, 1), {}, {}); }, "fpResponder", 32, 33},
        {[&] { PairingMath::commit(filled(0, 1), ok32); }, "transcript", 32, 0},
        {[&] { PairingMath::commit(ok32, ok16); }, "responderNonce", 32, 16},
        {[&] { PairingMath::code(ok32, ok16, ok32); }, "initiatorNonce", 32, 16},
        {[&] { PairingMath::discoveryKey(ok32, ok32, filled(64, 1)); }, "responderNonce", 32, 64},
        {[&] { PairingMath::lookupTag(ok16, ok32, ok16); }, "discoveryKey", 32, 16},
        {[&] { PairingMath::lookupTag(ok32, filled(31, 1), ok16); }, "targetFingerprint", 32, 31},
        {[&] { PairingMath::lookupTag(ok32, ok32, ok32); }, "nonce", 16, 32},
        {[&] { PairingMath::foundTag(ok32, filled(33, 1), ok16, 1); }, "responderFingerprint", 32, 33},
        {[&] { PairingMath::foundTag(ok32, ok32, filled(15, 1), 1); }, "nonce", 16, 15},
    };
    // The lambdas hold references to ok32 and ok16, which live until the test ends, so the calls
    // can be made here rather than when the table is built.
    for (const auto& c : cases) {
        try {
            c.call();
            FAIL() << c.param;
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), QString::fromLatin1(c.param));
            // The message is compared word for word, so a change to its text, or swapping the
            // expected and actual lengths, breaks this test.
            EXPECT_EQ(error.message(),
                      QStringLiteral("Oczekiwano %1 bajtów, jest %2.").arg(c.expected).arg(c.actual));
        }
    }
}

// An independent implementation written from the protocol's description, in Python with
// hashlib, hmac and the cryptography package's HKDF, recomputes every value for random
// inputs.
TEST(PairingMathTest, AgreesWithAnIndependentImplementation) {
    // Each input line has nine input fields followed by the six results to compare; the field
    // order here must match the list written below. The script prints its totals last, after a
    // line for each mismatch.
    const char* script = R"(
import hashlib, hmac, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

def label(text):
    raw = text.encode('ascii')
    return bytes([len(raw)]) + raw

TRANSCRIPT = label('QBLAN/1 pairing transcript')
COMMIT = label('QBLAN/1 pairing commitment')
CODE = label('QBLAN/1 pairing code')
DISCOVERY = label('QBLAN/1 discovery key')
LOOKUP = label('QBLAN/1 lookup tag')
FOUND = label('QBLAN/1 found tag')

def prefixed(data):
    return len(data).to_bytes(4, 'big') + data

failures = 0
count = 0
for line in open(sys.argv[1]):
    fields = line.split()
    if not fields:
        continue
    h = lambda f: b'' if f == '-' else bytes.fromhex(f)
    fpi, fpr, hi, hr, ni, nr, nonce = [h(f) for f in fields[:7]]
    port = int(fields[7])
    key = h(fields[8])
    expected = fields[9:]
    transcript = hashlib.sha256(TRANSCRIPT + fpi + fpr + prefixed(hi) + prefixed(hr)).digest()
    commit = hashlib.sha256(COMMIT + transcript + nr).digest()
    code = int.from_bytes(hashlib.sha256(CODE + transcript + ni + nr).digest()[:8], 'big') % 1000000
    dkey = HKDF(algorithm=hashes.SHA256(), length=32, salt=transcript, info=DISCOVERY).derive(ni + nr)
    lookup = hmac.new(key, LOOKUP + fpr + nonce, hashlib.sha256).digest()[:16]
    found = hmac.new(key, FOUND + fpr + nonce + port.to_bytes(2, 'big'), hashlib.sha256).digest()[:16]
    mine = [transcript.hex(), commit.hex(), str(code), dkey.hex(), lookup.hex(), found.hex()]
    count += 1
    if mine != expected:
        failures += 1
        print('mismatch', line.strip(), mine)
print(count, failures)
)";
    // A fixed seed repeats the same 100 cases on every run, so a mismatch can be reproduced.
    QRandomGenerator random(61);
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile cases(directory.filePath(QStringLiteral("cases.txt")));
    ASSERT_TRUE(cases.open(QIODevice::WriteOnly));
    // The script splits lines on whitespace, so an empty field would vanish and shift the ones
    // after it. A dash keeps its place and is read back as empty bytes.
    auto hex = [](const QByteArray& bytes) { return bytes.isEmpty() ? QByteArray("-") : bytes.toHex(); };
    for (int i = 0; i < 100; ++i) {
        const QByteArray fpi = randomBytes(random, 32), fpr = randomBytes(random, 32);
        // bounded(1) can return only 0, so cases 0, 10, 20 and so on up to 90 have an empty
        // initiator hello. Other cases draw a length from 0 to 299.
        const QByteArray hi = randomBytes(random, int(random.bounded(i % 10 == 0 ? 1 : 300)));
        const QByteArray hr = randomBytes(random, int(random.bounded(300)));
        const QByteArray ni = randomBytes(random, 32), nr = randomBytes(random, 32);
        const QByteArray nonce = randomBytes(random, 16), key = randomBytes(random, 32);
        // The first two cases pin the ends of the port range, which random draws would rarely hit.
        const int port = i == 0 ? 0 : i == 1 ? 65535 : int(random.bounded(65536));
        const QByteArray t = PairingMath::transcript(fpi, fpr, hi, hr);
        const QList<QByteArray> line{hex(fpi),
                                     hex(fpr),
                                     hex(hi),
                                     hex(hr),
                                     hex(ni),
                                     hex(nr),
                                     hex(nonce),
                                     QByteArray::number(port),
                                     hex(key),
                                     hex(t),
                                     hex(PairingMath::commit(t, nr)),
                                     QByteArray::number(PairingMath::code(t, ni, nr)),
                                     hex(PairingMath::discoveryKey(t, ni, nr)),
                                     hex(PairingMath::lookupTag(key, fpr, nonce)),
                                     hex(PairingMath::foundTag(key, fpr, nonce, port))};
        cases.write(line.join(' ') + '\n');
    }
    // Closing flushes the buffered lines to disk; the script would otherwise read a file that is
    // cut short.
    cases.close();

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // A machine without python3 fails this test instead of skipping it.
    ASSERT_FALSE(python.isEmpty());
    QProcess checker;
    checker.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), cases.fileName()});
    ASSERT_TRUE(checker.waitForFinished(60000));
    const QByteArray output = checker.readAllStandardOutput();
    // An error in the script, such as a missing module, gives a nonzero exit code, and its
    // traceback is shown with the failure.
    ASSERT_EQ(checker.exitCode(), 0) << checker.readAllStandardError().toStdString();
    // The last line holds the number of cases read and the number that failed. Checking both means
    // that an empty or partly read file does not pass.
    EXPECT_EQ(output.trimmed().split('\n').last(), QByteArray("100 0")) << output.toStdString();
}
