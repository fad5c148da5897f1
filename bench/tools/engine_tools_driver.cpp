// The program side of bench/syntax_tokenize.sh, bench/php_minify.sh, bench/image_document.sh
// and bench/video_metadata.sh: each mode does one measured piece of work and prints its
// figures as "name value" lines for the script, which runs the peer programs beside it.
//   tokenize DEFINITION FILE ROUNDS     median ms of tokenizing FILE
//   catalog APPFOLDER USERFOLDER ROUNDS median ms of a catalog load
//   minify LISTFILE                     s to read and minify every file named in LISTFILE
//   decode IMAGE                        s to decode IMAGE (run once per process for its peak memory)
//   wand WIDTH HEIGHT ROUNDS            median ms of the magic wand over a uniform picture
//   scale IMAGE WIDTH ROUNDS            median ms of scaledKeepingAspect to WIDTH pixels wide
//   video FILE                          s, reads and bytes of reading the video's metadata

#include "app/imaging/ImageDocument.h"
#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/minification/PhpMinifier.h"
#include "core/syntax/SyntaxCatalog.h"
#include "core/video/VideoMetadataReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qb;

namespace {

// Sorts its own copy, so the caller's list keeps the order of the rounds. Needs at least one
// value. With an even count it takes the upper of the two middle values: 1, 2, 3, 4 gives index 2,
// which is 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A file that can't be opened comes back as an empty array, just like an empty file, so callers
// can't tell the two apart.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Passes range reads on to the real file system unchanged and tallies them, so the video mode can
// report how much I/O the metadata reader asks for.
class CountingLocalFileSystem : public LocalFileSystem {
public:
    int reads = 0;
    qint64 bytes = 0;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        ++reads;
        QByteArray read = LocalFileSystem::readFileRange(path, offset, count, token);
        // Adds what came back, not what was asked for: a request for 4096 bytes that returns 100
        // at the end of the file adds 100.
        bytes += read.size();
        return read;
    }
};

// Exit code 2 stands for a wrong command line; the modes return 1 when their work fails.
int usage() {
    std::fprintf(stderr, "usage: engine_tools_driver tokenize|catalog|minify|decode|wand|scale|video ...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Modes that don't check argc themselves still read argv[2], and this test guarantees it is
    // there.
    if (argc < 3)
        return usage();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer timer;
    if (mode == QLatin1String("tokenize") && argc == 5) {
        // Parsing the definition and decoding the text happen before the clock starts, so the
        // rounds time tokenizing alone.
        const auto definition =
            SyntaxDefinition::parse(QString::fromUtf8(readAll(QString::fromLocal8Bit(argv[2]))));
        const QString text = QString::fromUtf8(readAll(QString::fromLocal8Bit(argv[3])));
        std::vector<double> times;
        qsizetype tokens = 0;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            timer.start();
            tokens = definition->tokenize(text, {}).size();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("chars %lld\ntokens %lld\nms %.3f\n", (long long)text.size(), (long long)tokens,
                    median(times));
        return 0;
    }
    if (mode == QLatin1String("catalog") && argc == 5) {
        std::vector<double> times;
        int errors = 0;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            timer.start();
            const auto result = SyntaxCatalog::load(
                QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QStringLiteral("a.c"), {});
            // Taken while result is still alive, so freeing the loaded catalog is not part of the
            // figure.
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // A load that yields no definition for a.c adds 1000, which keeps it apart from
            // ordinary load errors: two errors and no definition give 1002. The last round's value
            // is the one printed, and anything but 0 makes the exit code 1.
            errors = int(result.errors.size()) + (result.definition ? 0 : 1000);
        }
        std::printf("errors %d\nms %.3f\n", errors, median(times));
        return errors == 0 ? 0 : 1;
    }
    if (mode == QLatin1String("minify")) {
        const QList<QByteArray> paths = readAll(QString::fromLocal8Bit(argv[2])).split('\n');
        // The list itself is already read here; reading the files it names falls inside the
        // measured time.
        timer.start();
        qint64 in = 0;
        qint64 out = 0;
        int refused = 0;
        const PhpMinifier minifier;
        for (const QByteArray& path : paths) {
            // A newline at the end of the list leaves an empty last entry after the split.
            if (path.isEmpty())
                continue;
            const QByteArray bytes = readAll(QString::fromLocal8Bit(path));
            const MinifyResult result = minifier.minify(bytes);
            in += bytes.size();
            // A refused file still counts in bytes_in but adds nothing to bytes_out. Two files of
            // 100 bytes, one minified to 60 and one refused, give 200 in, 60 out and 1 refused.
            if (result.isMinified())
                out += result.content->size();
            else
                ++refused;
        }
        std::printf("seconds %.4f\nbytes_in %lld\nbytes_out %lld\nrefused %d\n",
                    double(timer.nsecsElapsed()) / 1e9, (long long)in, (long long)out, refused);
        return 0;
    }
    if (mode == QLatin1String("decode")) {
        const QByteArray bytes = readAll(QString::fromLocal8Bit(argv[2]));
        // Starts after the file is in memory, so disk time stays out of the decode figure.
        timer.start();
        const auto document = ImageDocument::decode(bytes);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!document)
            return 1;
        // The cast applies to the width before the multiplication, so the product is 64 bits wide:
        // 50000 x 50000 is 2500000000, too large for a 32-bit int.
        std::printf("seconds %.4f\npixels %lld\n", seconds,
                    (long long)document->width() * document->height());
        return 0;
    }
    if (mode == QLatin1String("wand") && argc == 5) {
        QImage image(std::atoi(argv[2]), std::atoi(argv[3]), ImageDocument::workingFormat);
        // With one flat colour no pixel differs from its neighbours, so the selection can spread
        // over the whole picture; the printed count shows how far it got.
        image.fill(QColor(40, 90, 160));
        const ImageDocument document(image, 32, false);
        std::vector<double> times;
        int count = 0;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            timer.start();
            const auto mask = document.selectMagicWand(0, 0, 0, count);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("selected %d\nms %.3f\n", count, median(times));
        return 0;
    }
    if (mode == QLatin1String("scale") && argc == 5) {
        const auto document = ImageDocument::decode(readAll(QString::fromLocal8Bit(argv[2])));
        if (!document)
            return 1;
        std::vector<double> times;
        QSize size;
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            timer.start();
            // Each round scales the same decoded original, never the previous result, so the
            // rounds do equal work. The limit of 1048576 is far above usual picture heights, which
            // leaves the width to decide: 4000 x 3000 at width 1000 becomes 1000 x 750.
            const ImageDocument scaled = document->scaledKeepingAspect(std::atoi(argv[3]), 1 << 20);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            size = scaled.bitmap().size();
        }
        std::printf("width %d\nheight %d\nms %.3f\n", size.width(), size.height(), median(times));
        return 0;
    }
    if (mode == QLatin1String("video")) {
        CountingLocalFileSystem fs;
        const QString path = QString::fromLocal8Bit(argv[2]);
        // Looked up before the clock starts, so the seconds cover the metadata read alone.
        const FileEntry entry = fs.stat(path, {});
        timer.start();
        // The reader gets the counting file system, so its range reads show up in fs.reads and
        // fs.bytes.
        const auto metadata = VideoMetadataReader::read(fs, entry, {});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!metadata)
            return 1;
        // The duration is divided by 1e7 for printing: a stored 125000000 appears as 12.500.
        std::printf("seconds %.6f\nreads %d\nbytes %lld\nduration %.3f\n", seconds, fs.reads,
                    (long long)fs.bytes, double(metadata->duration) / 1e7);
        return 0;
    }
    // Reached by an unknown mode, and by a known one whose argument count doesn't match.
    return usage();
}
