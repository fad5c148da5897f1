// Parses arbitrary bytes as a LAN message and, when that succeeds, calls every accessor
// with fuzzer-chosen keys and limits. Checks the promises the protocol code builds on:
// parsing keeps the bytes exactly, the type is a word, and every value an accessor
// hands out keeps within the limits it was asked for; every refusal is a
// LanProtocolException.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanMessage.h"

using qb::fuzz::require;

namespace {

bool isWord(const QString& text, int maxLength) {
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
    });
}

template <class Action> void attempt(Action action) {
    try {
        action();
    } catch (const qb::LanProtocolException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool silenced = (qb::fuzz::silenceQtMessages(), true);
    (void)silenced;
    if (size < 4)
        return 0;
    const int a = data[0] % 40 + 1;
    const int b = data[1] % 70;
    const qint64 low = qint64(int8_t(data[2])) * 1000;
    const qint64 high = low + qint64(data[3]) * 100000;
    const QByteArray bytes = qb::fuzz::bytesOf(data + 4, size - 4);
    std::optional<qb::LanMessage> parsed;
    try {
        parsed = qb::LanMessage::parse(bytes);
    } catch (const qb::LanProtocolException&) {
        return 0;
    }
    const qb::LanMessage& message = *parsed;
    require(message.raw() == bytes);
    require(isWord(message.type(), 32));

    // Keys the protocol uses, and a few that a fuzzer can write in a couple of bytes.
    static const QStringList keys{QStringLiteral("type"), QStringLiteral("code"), QStringLiteral("versions"),
                                  QStringLiteral("name"), QStringLiteral("port"), QStringLiteral("a"),
                                  QStringLiteral("b"),    QStringLiteral("x"),    QStringLiteral("")};
    for (const QString& key : keys) {
        (void)message.has(key);
        attempt([&] {
            const QString text = message.text(key, a, b);
            require(text.toUcs4().size() <= a && text.toUtf8().size() <= b);
        });
        attempt([&] { require(isWord(message.token(key, a), a)); });
        attempt([&] {
            const QString version = message.version(key);
            require(!version.isEmpty() && version.size() <= 32);
        });
        attempt([&] {
            const qint64 value = message.integer(key, low, high);
            require(value >= low && value <= high);
        });
        attempt([&] { (void)message.boolean(key); });
        attempt([&] { require(message.hex(key, a).size() == a); });
        attempt([&] {
            const QList<qint64> values = message.integers(key, b % 5, b % 5 + a, low, high);
            require(values.size() >= b % 5 && values.size() <= b % 5 + a);
            for (qint64 value : values)
                require(value >= low && value <= high);
        });
        attempt([&] {
            const QStringList words = message.tokens(key, a, b % 33 + 1);
            require(words.size() <= a);
            for (const QString& word : words)
                require(isWord(word, b % 33 + 1));
        });
        attempt([&] {
            const QString path = message.fileText(key);
            require(!path.contains(QChar(0)) && path.toUtf8().size() <= 8192);
        });
        attempt([&] {
            const QStringList paths = message.fileTexts(key);
            require(paths.size() <= 256);
        });
    }
    return 0;
}
