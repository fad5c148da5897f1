// Detection and strict decoding: real samples of the Polish word list converted by
// iconv, the edge cases of detection, and agreement with Python's strict codecs on
// random and hand-made byte strings.
#include "core/documents/TextDecoding.h"
#include "core/documents/TextDetection.h"

#include "core/documents/TextFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <dlfcn.h>
#include <random>
#include <thread>

namespace qb {
namespace {

// Takes ints so that values from 0x80 up need no casts at the call, and keeps zero bytes, at which
// an array built from a plain string literal would stop.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

// Adds no byte order mark; tests that need one put FF FE in front themselves.
QByteArray utf16le(const QString& text) {
    return StrictTextEncoding::utf16LittleEndian().encode(text);
}

// For each encoding iconv makes the file, decode must find its name and text without being told,
// and encode must give back the same bytes, including a mark if there was one.
TEST(TextDecodingTest, PolishSamplesMadeByIconvDecodeAndEncodeBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray utf8 = test::polishSample(folder.path(), 40);
    // A sample of this size also leaves well over 8192 bytes after conversion to the one-byte
    // cp1250, which the first(8192) call below needs.
    ASSERT_GT(utf8.size(), 100000) << "the wpolish word list and iconv are needed";
    const QString utf8Path = folder.filePath(QStringLiteral("sample.utf8"));
    ASSERT_TRUE(test::writeFixture(utf8Path, utf8));

    struct Case {
        const char* iconvName; // what iconv writes
        const char* expected;  // the name decode gives it
        bool markInFront;      // the UTF-8 mark put in front by the test
    };
    // Asked for plain UTF-16, iconv puts a byte order mark in front, hence the expected
    // utf-16-le-sig. The LE and BE names produce no mark, so there the byte order has to be found
    // from the content.
    for (const Case& sample : {Case{"CP1250", "cp1250", false}, Case{"UTF-16", "utf-16-le-sig", false},
                               Case{"UTF-16LE", "utf-16-le", false}, Case{"UTF-16BE", "utf-16-be", false},
                               Case{"UTF-8", "utf-8-sig", true}}) {
        SCOPED_TRACE(sample.iconvName);
        const auto converted = test::capture(
            QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                      QString::fromLatin1(sample.iconvName), utf8Path});
        ASSERT_TRUE(converted);
        const QByteArray file = sample.markInFront ? QByteArray("\xEF\xBB\xBF") + *converted : *converted;
        const QString path =
            folder.filePath(QStringLiteral("sample.") + QString::fromLatin1(sample.iconvName));
        ASSERT_TRUE(test::writeFixture(path, file));
        // The reference text: iconv back to UTF-8 (the UTF-8 mark is not iconv's to drop).
        const auto reference = test::capture(QStringLiteral("iconv"),
                                             {QStringLiteral("-f"), QString::fromLatin1(sample.iconvName),
                                              QStringLiteral("-t"), QStringLiteral("UTF-8"), path});
        ASSERT_TRUE(reference);
        QByteArray expectedText = *reference;
        if (sample.markInFront)
            expectedText = expectedText.mid(3);

        const DecodedText decoded = TextDecoding::decode(file);
        EXPECT_EQ(decoded.encoding, QString::fromLatin1(sample.expected));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of over 100000
        // bytes.
        EXPECT_TRUE(decoded.text.toUtf8() == expectedText);
        EXPECT_TRUE(TextDecoding::encode(decoded.text, decoded.encoding) == file);
        // The .bin extension does not make a file text, so the answer comes from the content.
        EXPECT_TRUE(TextDetection::isProbablyText(QStringLiteral("words.bin"), file));
        // The cut at 8192 bytes may fall inside a character. Passing false lets detection accept
        // an unfinished sequence at the end of the sample.
        EXPECT_EQ(TextDecoding::detectSampleEncoding(file.first(8192), false),
                  QString::fromLatin1(sample.expected));
    }
}

TEST(TextDecodingTest, ASharedLibraryIsNotText) {
    Dl_info info{};
    // dladdr finds the file that qVersion was loaded from, which gives a real binary without a
    // fixture. It returns 0 on failure.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &info), 0);
    const QByteArray library = test::readFixture(QString::fromLocal8Bit(info.dli_fname));
    // Guards the check below against a failed read, because an empty sample counts as text.
    ASSERT_GT(library.size(), 8192);
    EXPECT_FALSE(TextDetection::isProbablyText(QString::fromLocal8Bit(info.dli_fname), library));
}

TEST(TextDecodingTest, DetectionEdgeCases) {
    // Both samples are 100 bytes long, 93 + 7 and 92 + 8, and differ by one control byte. They pin
    // the limit between 7 and 8 percent.
    QByteArray seven(93, 'a'), eight(92, 'a');
    seven += QByteArray(7, '\x01');
    eight += QByteArray(8, '\x01');
    // The same 8 in 100 as the rejected sample above, so the result depends solely on whether the
    // character counts as a control.
    QByteArray verticalTabs(92, 'a'), formFeeds(92, 'a');
    verticalTabs += QByteArray(8, '\x0B');
    formFeeds += QByteArray(8, '\x0C');
    // Contains zero and control bytes, so its content fails the check. Where a case with this
    // sample expects true, the file name alone decided.
    const QByteArray binary = bytes({0x7F, 'E', 'L', 'F', 0, 1, 2, 3, 0, 0, 0xFF});
    struct Case {
        const char* name;
        QString fileName;
        QByteArray sample;
        bool text;
    };
    // The sample abc\0def is built with its length, 7, because without it the array would end at
    // the zero byte.
    const std::vector<Case> cases{
        {"empty sample", QStringLiteral("x.bin"), {}, true},
        {"extension in capitals", QStringLiteral("notes.TXT"), binary, true},
        {"a name that is only an extension", QStringLiteral(".env"), binary, true},
        {"only the last extension counts", QStringLiteral("archive.tar.gz"), binary, false},
        {"a name in capitals of no listed extension", QStringLiteral("README.BIN"), binary, false},
        {"zero byte without a UTF-16 pattern", QStringLiteral("x"), QByteArray("abc\0def", 7), false},
        {"ASCII as UTF-16 little-endian", QStringLiteral("x"), utf16le(QStringLiteral("hello world")), true},
        {"7 control bytes in 100", QStringLiteral("x"), seven, true},
        {"8 control bytes in 100", QStringLiteral("x"), eight, false},
        {"vertical tabs count", QStringLiteral("x"), verticalTabs, false},
        {"form feeds do not", QStringLiteral("x"), formFeeds, true},
        {"UTF-16 with a mark", QStringLiteral("x"),
         QByteArray("\xFF\xFE") + utf16le(QStringLiteral("zażółć")), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextDetection::isProbablyText(c.fileName, c.sample), c.text) << c.name;

    EXPECT_EQ(TextDecoding::detectSampleEncoding({}, true), QStringLiteral("utf-8"));
    EXPECT_EQ(TextDecoding::decode(utf16le(QStringLiteral("hello world"))).encoding,
              QStringLiteral("utf-16-le"));
    // Starts with the wrong value, so the check for false passes only if looksLikeUtf16 writes the
    // result.
    bool bigEndian = true;
    // Two letters make 4 bytes, the shortest sample accepted; the single letter below makes 2 and
    // is refused.
    EXPECT_TRUE(TextDetection::looksLikeUtf16(utf16le(QStringLiteral("ab")), &bigEndian));
    EXPECT_FALSE(bigEndian);
    EXPECT_TRUE(
        TextDetection::looksLikeUtf16(StrictTextEncoding::utf16BigEndian().encode(u"abc"), &bigEndian));
    EXPECT_TRUE(bigEndian);
    EXPECT_FALSE(TextDetection::looksLikeUtf16(utf16le(QStringLiteral("a")), &bigEndian))
        << "fewer than 4 bytes";
    EXPECT_TRUE(TextDetection::looksLikeText(u""));
    EXPECT_FALSE(TextDetection::looksLikeText(QString(50, QChar(0x0B)) + QString(50, QLatin1Char('a'))));
    // The sizes pin both lists, so adding or removing an extension means changing the number here
    // too.
    EXPECT_EQ(TextDetection::primaryTextExtensions().size(), 39);
    EXPECT_EQ(TextDetection::secondaryTextExtensions().size(), 81);

    // A mark in front: its name is the first candidate, and decoding drops the mark.
    const QByteArray marked = QByteArray("\xFF\xFE") + utf16le(QStringLiteral("tekst"));
    EXPECT_EQ(TextDecoding::candidatesFor(marked).first(), QStringLiteral("utf-16-le-sig"));
    EXPECT_EQ(TextDecoding::tryDecode(marked, QStringLiteral("utf-16-le-sig")), QStringLiteral("tekst"));
    // The order matters. latin-1 accepts every byte string, so it has to come last or the names
    // after it would never be tried.
    EXPECT_EQ(TextDecoding::candidatesFor(QByteArray("abc")),
              (QStringList{QStringLiteral("utf-8"), QStringLiteral("cp1250"), QStringLiteral("latin-1")}));

    // A UTF-8 sample cut inside a three-byte sequence.
    const QByteArray cut = QStringLiteral("zażółć gęślą jaźń €").toUtf8().chopped(1);
    EXPECT_EQ(TextDecoding::detectSampleEncoding(cut, false), QStringLiteral("utf-8"));
    // With true the sample is taken as complete, so the unfinished sequence rules out UTF-8 and
    // the next candidate, cp1250, accepts the bytes.
    EXPECT_EQ(TextDecoding::detectSampleEncoding(cut, true), QStringLiteral("cp1250"));

    const QByteArray withMark = QByteArray("\xEF\xBB\xBF") + QStringLiteral("ąę").toUtf8();
    EXPECT_EQ(TextDecoding::tryDecode(withMark, QStringLiteral("utf-8-sig")), QStringLiteral("ąę"));
    // Plain utf-8 does not treat the mark as special and keeps it as the character U+FEFF, while
    // utf-8-sig drops it.
    EXPECT_EQ(TextDecoding::tryDecode(withMark, QStringLiteral("utf-8")),
              QString(QChar(0xFEFF)) + QStringLiteral("ąę"));
    EXPECT_EQ(TextDecoding::decode(withMark).encoding, QStringLiteral("utf-8-sig"));

    // High bytes that are not UTF-8: Windows-1250, unless one of its undefined bytes is there.
    const QByteArray windows = QByteArray("Za") + bytes({0xBF, 0xF3, 0xB3, 0xE6}) + QByteArray(" g") +
                               bytes({0xEA, 0x9C, 0x6C, 0xB9}) + QByteArray(" ja") + bytes({0x9F, 0xF1});
    EXPECT_EQ(TextDecoding::decode(windows).encoding, QStringLiteral("cp1250"));
    EXPECT_EQ(TextDecoding::decode(windows).text, QStringLiteral("Zażółć gęślą jaźń"));
    // One byte, 0x81, is enough to fail the strict cp1250 codec and move on to latin-1.
    EXPECT_EQ(TextDecoding::decode(windows + bytes({0x81})).encoding, QStringLiteral("latin-1"));
    EXPECT_EQ(TextDecoding::detectSampleEncoding(windows, true), QStringLiteral("cp1250"));

    // Nothing passes: the last resort is UTF-8 with replacement characters, named utf-8,
    // which tryDecode refuses.
    const QByteArray controls = QByteArray(50, '\x01') + bytes({0xFF});
    const DecodedText lossy = TextDecoding::decode(controls);
    EXPECT_EQ(lossy.encoding, QStringLiteral("utf-8"));
    EXPECT_TRUE(lossy.text.endsWith(QChar(0xFFFD)));
    EXPECT_FALSE(TextDecoding::tryDecode(controls, lossy.encoding));
}

TEST(TextDecodingTest, EncodingNamesMarksAndErrors) {
    const QString x = QStringLiteral("x");
    // The name utf-16 writes little-endian with a mark, the same bytes as utf-16-le-sig below. The
    // letter x is 0x78, so the place of the zero byte shows the order.
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-16")), bytes({0xFF, 0xFE, 0x78, 0x00}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-16-be-sig")), bytes({0xFE, 0xFF, 0x00, 0x78}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-8-sig")), bytes({0xEF, 0xBB, 0xBF, 0x78}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-16-le")), bytes({0x78, 0x00}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-16-le-sig")), bytes({0xFF, 0xFE, 0x78, 0x00}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("utf-16-be")), bytes({0x00, 0x78}));
    EXPECT_EQ(TextDecoding::encode(x, QStringLiteral("latin-1")), QByteArray("x"));
    EXPECT_EQ(TextDecoding::encode(QStringLiteral("ł"), QStringLiteral("cp1250")), bytes({0xB3}));

    // Names are case-sensitive, and the calls differ on an unknown one: preambleFor gives no
    // bytes, encodingFor falls back to UTF-8, tryDecode gives no value and decodeStrict throws.
    EXPECT_EQ(TextDecoding::preambleFor(QStringLiteral("UTF-8-SIG")), QByteArray());
    // Addresses are compared because encodingFor returns a reference to a shared codec and not a
    // new object.
    EXPECT_EQ(&TextDecoding::encodingFor(QStringLiteral("UTF-8")), &StrictTextEncoding::utf8());
    EXPECT_EQ(&TextDecoding::encodingFor(QStringLiteral("utf-16")), &StrictTextEncoding::utf16LittleEndian());
    EXPECT_EQ(&TextDecoding::encodingFor(QStringLiteral("utf-16-be-sig")),
              &StrictTextEncoding::utf16BigEndian());
    EXPECT_EQ(&TextDecoding::encodingFor(QStringLiteral("cp1250")), &StrictTextEncoding::windows1250());
    EXPECT_FALSE(TextDecoding::tryDecode(QByteArray("abc"), QStringLiteral("UTF-8")));

    try {
        // tryDecode refused this same name quietly just above; the strict call reports it as a bad
        // argument and names the parameter.
        TextDecoding::decodeStrict(QByteArray("abc"), QStringLiteral("UTF-8"));
        ADD_FAILURE() << "a name outside the table was accepted";
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Nieznane kodowanie: UTF-8"));
        EXPECT_EQ(error.paramName(), QStringLiteral("encoding"));
    }
    try {
        // 0x98 has no character in cp1250. The valid letter in front shows that one bad byte fails
        // the whole input.
        TextDecoding::decodeStrict(bytes({'a', 0x98}), QStringLiteral("cp1250"));
        ADD_FAILURE() << "an undefined byte was accepted";
    } catch (const TextDecodingException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Niezdefiniowany bajt cp1250."));
    }
    EXPECT_THROW(TextDecoding::encode(QStringLiteral("€"), QStringLiteral("latin-1")), TextEncodingException);
    // cp1250 has both ß and €, so encoding fails at ñ, after two characters that can be written.
    EXPECT_THROW(TextDecoding::encode(QStringLiteral("ß€ñ"), QStringLiteral("cp1250")),
                 TextEncodingException);
    // A surrogate without its partner is not a character. The high one is tried with UTF-8 and the
    // low one with UTF-16, and both must throw instead of writing a replacement.
    EXPECT_THROW(TextDecoding::encode(QString(QChar(0xD800)), QStringLiteral("utf-8")),
                 TextEncodingException);
    EXPECT_THROW(TextDecoding::encode(QString(QChar(0xDC00)), QStringLiteral("utf-16-le")),
                 TextEncodingException);
}

TEST(TextDecodingTest, TheWindows1250CodecIsBuiltOnceUnderConcurrentFirstUse) {
    // Sized before the threads start, so each writes to its own element and the vector does not
    // reallocate under them.
    std::vector<const StrictTextEncoding*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &TextDecoding::encodingFor(QStringLiteral("cp1250")); });
    // Joining first makes the writes of all threads visible to the comparison below.
    for (auto& thread : threads)
        thread.join();
    for (const auto* encoding : seen)
        EXPECT_EQ(encoding, seen.front());
}

// Python's strict codec for each of our names; the two marked UTF-16 names have no
// Python codec of their own and drop their mark first.
constexpr const char* PythonDecoder = R"(
import sys
path, names = sys.argv[1], sys.argv[2:]
codec = {"utf-8": "utf-8", "utf-8-sig": "utf-8-sig", "utf-16": "utf-16", "utf-16-le": "utf-16-le",
         "utf-16-be": "utf-16-be", "latin-1": "latin-1", "cp1250": "cp1250"}
cases = [bytes.fromhex(line.strip()) for line in open(path)]
out = []
for name, data in ((name, data) for name in names for data in cases):
    try:
        if name == "utf-16-le-sig":
            text = (data[2:] if data[:2] == b"\xff\xfe" else data).decode("utf-16-le")
        elif name == "utf-16-be-sig":
            text = (data[2:] if data[:2] == b"\xfe\xff" else data).decode("utf-16-be")
        else:
            text = data.decode(codec[name], "strict")
        out.append("=" + text.encode("utf-8").hex())
    except UnicodeDecodeError:
        out.append("-")
sys.stdout.write("\n".join(out) + "\n")
)";

// Returns 32 fixed cases followed by 10000 random ones. The same seed repeats the same cases with
// the same standard library; the distribution's algorithm may differ between libraries.
std::vector<QByteArray> strictnessCases(quint32 seed) {
    std::vector<QByteArray> cases{
        {},
        bytes({0xC0, 0x80}),             // overlong NUL
        bytes({0xC1, 0xBF}),             // overlong
        bytes({0xE0, 0x80, 0xAF}),       // overlong slash
        bytes({0xF0, 0x80, 0x80, 0xAF}), // overlong
        bytes({0xED, 0xA0, 0x80}),       // a surrogate
        bytes({0xED, 0xBF, 0xBF}),
        bytes({0xF4, 0x90, 0x80, 0x80}), // above U+10FFFF
        bytes({0xF5, 0x80, 0x80, 0x80}),
        bytes({'a', 0xE2, 0x82}), // cut at the end
        bytes({'a', 0xF0, 0x9F, 0x98}),
        bytes({0xC3}),
        bytes({0xEF, 0xBB, 0xBF}),
        bytes({0xEF, 0xBB}),
        bytes({0xEF, 0xBB, 0xBF, 'a'}),
        bytes({0x00, 0xD8}), // a lone high surrogate (little-endian)
        bytes({0x00, 0xDC}), // a lone low surrogate
        bytes({0x00, 0xD8, 0x41, 0x00}),
        bytes({0x3D, 0xD8, 0x00, 0xDE}), // a pair, little-endian
        bytes({0xD8, 0x3D, 0xDE, 0x00}), // a pair, big-endian
        bytes({0xD8, 0x00}),
        bytes({0xFF, 0xFE, 0x41, 0x00}),
        bytes({0xFE, 0xFF, 0x00, 0x41}),
        bytes({0xFF, 0xFE, 0x41}), // odd length
        bytes({0x41}),
        bytes({0x41, 0x00, 0x42}),
        bytes({0x81}),
        bytes({0x83}),
        bytes({0x88}),
        bytes({0x90}),
        bytes({0x98}),
        bytes({'z', 0xB3, 0x98, 'a'}),
    };
    std::mt19937 random(seed);
    // Both ends are included, so pick(0, 3) has four outcomes.
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int i = 0; i < 10000; ++i) {
        QByteArray data;
        const int length = pick(0, 16);
        switch (pick(0, 3)) {
        case 0: // any bytes
            for (int k = 0; k < length; ++k)
                data.append(char(pick(0, 255)));
            break;
        case 1: // text with a few high bytes
            // About one byte in ten is high and the rest are printable ASCII, so many cases are
            // valid in the one-byte encodings and broken as UTF-8.
            for (int k = 0; k < length; ++k)
                data.append(char(pick(0, 9) == 0 ? pick(0x80, 0xFF) : pick(0x20, 0x7E)));
            break;
        case 2: { // well-formed UTF-8, sometimes damaged
            QString text;
            for (int k = 0; k < length / 2; ++k) {
                // Both ranges leave out the surrogates, D800 to DFFF, so the text is well-formed
                // before it is damaged. About a quarter of the characters lie above U+FFFF and
                // take four bytes.
                const char32_t code =
                    pick(0, 3) == 0 ? char32_t(pick(0x10000, 0x10FFFF)) : char32_t(pick(0x20, 0xD7FF));
                text += QString::fromUcs4(&code, 1);
            }
            data = text.toUtf8();
            // The test for emptiness must come first: with no bytes, pick would get the range 0 to
            // -1.
            if (!data.isEmpty() && pick(0, 1))
                data[pick(0, int(data.size()) - 1)] = char(pick(0x80, 0xFF));
            break;
        }
        default: { // UTF-16 units with surrogates in either order
            for (int k = 0; k < length / 2; ++k) {
                // About a third of the units are surrogates, drawn without regard to pairing, so
                // lone ones, swapped ones and correct pairs can all occur.
                const int unit = pick(0, 2) == 0 ? pick(0xD800, 0xDFFF) : pick(0x20, 0x17F);
                // The low byte goes first, which makes the data little-endian: the unit D83D
                // becomes 3D D8.
                data.append(char(unit & 0xFF));
                data.append(char(unit >> 8));
            }
            // An extra byte gives an odd length, which cannot be whole UTF-16 units.
            if (pick(0, 4) == 0)
                data.append(char(pick(0, 255)));
            // Reversing turns the units big-endian and also reverses their order. The pair 3D D8
            // 00 DE becomes DE 00 D8 3D, where the low surrogate now comes first.
            if (pick(0, 1))
                std::reverse(data.begin(), data.end());
            break;
        }
        }
        cases.push_back(data);
    }
    return cases;
}

TEST(TextDecodingTest, TryDecodeRejectsExactlyWhatPythonsStrictCodecsReject) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<QByteArray> cases = strictnessCases(7);
    // Each case is one line of hex. An empty case becomes a blank line, which the script still
    // reads as a case, so the answers stay in step with the cases.
    QByteArray lines;
    for (const QByteArray& data : cases)
        lines += data.toHex() + '\n';
    const QString path = folder.filePath(QStringLiteral("cases.hex"));
    ASSERT_TRUE(test::writeFixture(path, lines));
    // One run of Python answers for every name, name after name.
    const auto answers =
        test::capture(QStringLiteral("python3"),
                      QStringList{QStringLiteral("-c"), QString::fromLatin1(PythonDecoder), path} +
                          TextDecoding::encodingNames());
    ASSERT_TRUE(answers);
    const QList<QByteArray> all = answers->split('\n');
    // The output ends with a newline, so split leaves one empty element after the answers; hence
    // at least, not equal. Too few answers would shift or shorten the slices below.
    ASSERT_GE(all.size(), qsizetype(cases.size()) * TextDecoding::encodingNames().size());
    for (qsizetype e = 0; e < TextDecoding::encodingNames().size(); ++e) {
        const QString& encoding = TextDecoding::encodingNames()[e];
        SCOPED_TRACE(encoding.toStdString());
        // The answers are grouped by name. With 10032 cases, those for the second name start at
        // index 10032.
        const QList<QByteArray> expected = all.mid(e * qsizetype(cases.size()), qsizetype(cases.size()));
        int rejected = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto ours = TextDecoding::tryDecode(cases[i], encoding);
            const QByteArray& python = expected[qsizetype(i)];
            rejected += python == "-" ? 1 : 0;
            // A lone minus means Python rejected the bytes. Accepted text starts with an equals
            // sign, so an empty result is still distinct from a rejection; mid(1) removes that
            // sign before the comparison.
            if (python == "-") {
                EXPECT_FALSE(ours) << "accepted " << cases[i].toHex().constData();
            } else if (!ours) {
                ADD_FAILURE() << "rejected " << cases[i].toHex().constData();
            } else {
                EXPECT_EQ(ours->toUtf8().toHex(), python.mid(1)) << cases[i].toHex().constData();
            }
        }
        // Both outcomes occur for every strict codec.
        if (encoding != QStringLiteral("latin-1")) {
            // Guards against a run in which a codec met hardly any bad input and agreement proved
            // little. latin-1 is left out because it maps every byte and has nothing to reject.
            EXPECT_GT(rejected, 100);
        }
    }
}

} // namespace
} // namespace qb
