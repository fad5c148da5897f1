// The inline parser against cmark, the reference CommonMark implementation, on a
// generated corpus of one-line paragraphs made of emphasis runs, code spans, inline
// links (with and without titles), escapes and punctuation next to the runs.
//
// What this dialect does differently on purpose is kept out of the corpus or
// normalised before comparing:
// - kept out: reference links, links inside link labels, images, autolinks and HTML,
//   entities, bare web addresses, tags, wiki links, "%%" comments, "~~" strikethrough
//   and "==" highlights, escapes and entities inside link destinations (cmark decodes
//   them, here destinations stay as written), and symbols outside ASCII next to emphasis
//   runs (here every Unicode symbol counts as punctuation, in CommonMark 0.30 only the
//   punctuation categories do);
// - normalised: code span content, which is not trimmed here, gets CommonMark's removal
//   of one space at each end before it is compared.
//
// cmark 0.30.2 has two faults of its own that a random corpus meets, so the corpus keeps
// clear of them too: it shares one lower bound for the openers of every '_' closer
// (CommonMark 0.30 keeps one per closer length modulo 3 and per closer that can also
// open), so after a '_' run between two marks found no opener it hides older openers
// from later closers ("_*__*_" gives one emphasis there, two here and in CommonMark);
// and after a backtick run without a partner it may miss a later code span ("`` a`b` c ` `"
// has no second code span there). Lines with a '_' run between two marks are left out,
// and backtick runs of neighbouring pieces are kept apart.
#include "core/markdown/MarkdownBlocks.h"
#include "core/markdown/MarkdownDocument.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace qb;

namespace {

struct Node {
    MarkdownSpanKind kind;
    QString text;
    QString destination;

    bool operator==(const Node&) const = default;
    std::string toStdString() const {
        QString out = toString(kind) + QStringLiteral("«") + text + QStringLiteral("»");
        if (kind == MarkdownSpanKind::Link)
            out += QStringLiteral("->«") + destination + QStringLiteral("»");
        return out.toStdString();
    }
};

std::string describe(const QList<Node>& nodes) {
    std::string out;
    for (const Node& node : nodes)
        out += node.toStdString() + " ";
    return out;
}

// Joins two pieces with a space between backticks that would otherwise merge into one
// longer run and leave a code span unclosed.
QString join(const QString& a, const QString& b) {
    if (a.endsWith(u'`') && b.startsWith(u'`'))
        return a + u' ' + b;
    return a + b;
}

class Corpus {
public:
    QString line() {
        QString text;
        const int items = pick(3, 9);
        for (int i = 0; i < items; ++i) {
            if (i > 0)
                text = join(text, separator());
            text = join(text, item(2));
        }
        return text.trimmed();
    }

private:
    QString item(int depth) {
        const int choice = pick(0, 99);
        if (choice < 25)
            return word();
        if (choice < 45 && depth > 0)
            return emphasis(depth - 1);
        if (choice < 55)
            return run();
        if (choice < 67)
            return code();
        if (choice < 79 && depth > 0)
            return link(depth - 1);
        if (choice < 89)
            return escape();
        return punctuation();
    }

    QString separator() {
        const int choice = pick(0, 99);
        if (choice < 60)
            return QStringLiteral(" ");
        if (choice < 85)
            return QString();
        return punctuation();
    }

    QString word() {
        static const char* const words[] = {"a",    "b",    "foo",        "bar",   "x1",
                                            "baz9", "word", "snake_case", "naïve", "日本"};
        return QString::fromUtf8(words[pick(0, int(std::size(words)) - 1)]);
    }

    QString punctuation() {
        static const char* const marks[] = {".", ",", "?", ";", ":", "'", "\"", "(", ")", "-",
                                            "$", "+", "/", "@", "^", "{", "}",  "—", "«", "»"};
        return QString::fromUtf8(marks[pick(0, int(std::size(marks)) - 1)]);
    }

    QString run() {
        static const char* const runs[] = {"*", "_", "**", "__", "***"};
        return QString::fromUtf8(runs[pick(0, int(std::size(runs)) - 1)]);
    }

    QString emphasis(int depth) {
        const QString delimiter = run();
        QString inner = item(depth);
        for (int more = pick(0, 2); more > 0; --more)
            inner = join(join(inner, separator()), item(depth));
        QString open = delimiter;
        QString close = delimiter;
        if (pick(0, 4) == 0)
            open = pick(0, 1) ? punctuation() + open : open + punctuation();
        if (pick(0, 4) == 0)
            close = pick(0, 1) ? punctuation() + close : close + punctuation();
        return open + inner + close;
    }

    QString code() {
        static const char* const contents[] = {"x", "a b", " a ", "*no*", "_x_", " ", "[x](y)", "\\*", "  b"};
        if (pick(0, 3) == 0)
            return QStringLiteral("`` a`b ``");
        const QString ticks = pick(0, 3) == 0 ? QStringLiteral("``") : QStringLiteral("`");
        return ticks + QString::fromUtf8(contents[pick(0, int(std::size(contents)) - 1)]) + ticks;
    }

    QString link(int depth) {
        static const char* const destinations[] = {"x",     "/p/q", "u.html", "a_b", "a*b",
                                                   "<x y>", "<a>",  "p(q)r",  ""};
        static const char* const titles[] = {"", " \"t\"", " 't t'", " (t)", " \"a *b*\"", "  'x'  "};
        QString label;
        switch (pick(0, 3)) {
        case 0:
            label = word();
            break;
        case 1:
            label = emphasis(std::min(depth, 0));
            break;
        case 2:
            label = code();
            break;
        default:
            label = word() + QStringLiteral(" ") + run() + word();
            break;
        }
        return u'[' + label + QStringLiteral("](") +
               QString::fromUtf8(destinations[pick(0, int(std::size(destinations)) - 1)]) +
               QString::fromUtf8(titles[pick(0, int(std::size(titles)) - 1)]) + u')';
    }

    QString escape() {
        static const char* const escapes[] = {"\\*", "\\_", "\\`", "\\[", "\\]", "\\\\", "\\(", "\\a", "\\."};
        return QString::fromUtf8(escapes[pick(0, int(std::size(escapes)) - 1)]);
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::mt19937 random_{1038};
};

// A '_' run with punctuation on both sides can both open and close, which is where
// cmark's shared lower bound for '_' openers goes wrong.
bool hasUnderscoreBetweenMarks(const QString& line) {
    const auto mark = [&line](qsizetype i) {
        if (i < 0 || i >= line.size())
            return false;
        const QChar c = line[i];
        return c.isPunct() || c.isSymbol();
    };
    for (qsizetype i = 0; i < line.size();) {
        if (line[i] != u'_') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < line.size() && line[end] == u'_')
            ++end;
        if (mark(i - 1) && mark(end))
            return true;
        i = end;
    }
    return false;
}

// CommonMark drops one space at each end of a code span that has non-space content.
QString normalisedCode(QString code) {
    if (code.size() >= 2 && code.startsWith(u' ') && code.endsWith(u' ') && !code.trimmed().isEmpty())
        code = code.mid(1, code.size() - 2);
    return code;
}

// The Bold, Italic, Code and Link spans of one line in document order, each with the text
// a reader sees inside it: markup left out, code content normalised.
QList<Node> ourNodes(const QString& line, const MarkdownLine& parsed) {
    std::vector<bool> markup(line.size(), false);
    std::map<int, int> codeEnds;
    for (const MarkdownSpan& span : parsed.spans()) {
        if (span.kind == MarkdownSpanKind::Markup)
            std::fill(markup.begin() + span.start, markup.begin() + span.end(), true);
        if (span.kind == MarkdownSpanKind::Code)
            codeEnds[span.start] = span.end();
    }
    const auto visible = [&](int start, int end) {
        QString text;
        for (int p = start; p < end;) {
            const auto code = codeEnds.find(p);
            if (code != codeEnds.end() && code->second <= end) {
                text += normalisedCode(line.mid(p, code->second - p));
                p = code->second;
            } else {
                if (!markup[p])
                    text += line[p];
                ++p;
            }
        }
        return text;
    };
    QList<Node> nodes;
    for (const MarkdownSpan& span : parsed.spans()) {
        switch (span.kind) {
        case MarkdownSpanKind::Bold:
        case MarkdownSpanKind::Italic:
        case MarkdownSpanKind::Code:
        case MarkdownSpanKind::Link:
            nodes.append(Node{span.kind, visible(span.start, span.end()),
                              span.kind == MarkdownSpanKind::Link ? span.target : QString()});
            break;
        default:
            break;
        }
    }
    return nodes;
}

// cmark's strong, emph, code and link nodes of every paragraph, by source line (from 1).
// A paragraph that holds any other inline than text, code, emphasis and links is left
// out (it is marked with an empty list under a negative line).
std::map<int, QList<Node>> cmarkNodes(const QByteArray& xml, QString& error) {
    std::map<int, QList<Node>> result;
    QXmlStreamReader reader(xml);
    QList<Node>* nodes = nullptr;
    QList<int> open; // indices of the open strong, emph and link nodes
    QList<bool> opened;
    int code = -1;
    bool inText = false;
    int paragraphLine = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = reader.name();
            if (name == u"paragraph") {
                paragraphLine = reader.attributes()
                                    .value(QLatin1StringView("sourcepos"))
                                    .toString()
                                    .section(u':', 0, 0)
                                    .toInt();
                nodes = &result[paragraphLine];
                open.clear();
                opened.clear();
                break;
            }
            if (!nodes)
                break;
            if (name == u"strong" || name == u"emph" || name == u"link") {
                const MarkdownSpanKind kind = name == u"strong" ? MarkdownSpanKind::Bold
                                              : name == u"emph" ? MarkdownSpanKind::Italic
                                                                : MarkdownSpanKind::Link;
                nodes->append(
                    Node{kind, QString(),
                         kind == MarkdownSpanKind::Link
                             ? reader.attributes().value(QLatin1StringView("destination")).toString()
                             : QString()});
                open.append(int(nodes->size()) - 1);
            } else if (name == u"code") {
                nodes->append(Node{MarkdownSpanKind::Code, QString(), QString()});
                code = int(nodes->size()) - 1;
            } else if (name == u"text") {
                inText = true;
            } else {
                error += QStringLiteral("line %1 has a %2 node; ").arg(paragraphLine).arg(name);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (nodes && (inText || code >= 0)) {
                for (int index : open)
                    (*nodes)[index].text += reader.text();
                if (code >= 0)
                    (*nodes)[code].text += reader.text();
            }
            break;
        case QXmlStreamReader::EndElement: {
            const QStringView name = reader.name();
            if (name == u"paragraph")
                nodes = nullptr;
            else if (name == u"strong" || name == u"emph" || name == u"link")
                open.removeLast();
            else if (name == u"code")
                code = -1;
            else if (name == u"text")
                inText = false;
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError())
        error += reader.errorString();
    return result;
}

QByteArray render(const QString& program, const QString& path) {
    QProcess process;
    process.start(program,
                  {QStringLiteral("--to"), QStringLiteral("xml"), QStringLiteral("--sourcepos"), path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

} // namespace

TEST(MarkdownCmarkAgreement, EmphasisCodeAndLinksMatchCmark) {
    const QString cmark = QStandardPaths::findExecutable(QStringLiteral("cmark"));
    ASSERT_FALSE(cmark.isEmpty()) << "cmark is not installed (scripts/install-deps installs it)";

    Corpus corpus;
    QStringList lines;
    while (lines.size() < 1500) {
        const QString line = corpus.line();
        // Only lines that stay one plain paragraph in this dialect: no list marker, quote,
        // heading, break or table row.
        const MarkdownClassification c = MarkdownBlocks::classify(MarkdownBlockState::initial(), 1, line);
        if (c.kind == MarkdownLineKind::Paragraph && c.paragraph && c.cells == 0 &&
            !hasUnderscoreBetweenMarks(line))
            lines.append(line);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("corpus.md"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.join(QStringLiteral("\n\n")).toUtf8() + '\n');
    }
    QString error;
    const std::map<int, QList<Node>> reference = cmarkNodes(render(cmark, path), error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // Every line is its own paragraph, separated by blank lines, so line i is at 2i + 1.
    QStringList text;
    for (const QString& line : lines)
        text << line << QString();
    MarkdownDocument model([&text] { return int(text.size()); }, [&text](int i) { return text.at(i); });
    int compared = 0;
    int differences = 0;
    int emphasis = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const auto found = reference.find(2 * i + 1);
        ASSERT_NE(found, reference.end()) << "cmark made no paragraph of " << lines[i].toStdString();
        const QList<Node> ours = ourNodes(lines[i], model.getLine(2 * i));
        ++compared;
        for (const Node& node : ours)
            emphasis += node.kind == MarkdownSpanKind::Bold || node.kind == MarkdownSpanKind::Italic ? 1 : 0;
        if (ours != found->second && ++differences <= 20) {
            ADD_FAILURE() << "line: " << lines[i].toStdString() << "\n  ours:  " << describe(ours)
                          << "\n  cmark: " << describe(found->second);
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GE(compared, 1000);
    // The corpus really exercises emphasis.
    EXPECT_GT(emphasis, 1000);
}
