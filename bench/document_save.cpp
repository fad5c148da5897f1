// Document saves and preview classification, run by bench/document_save.sh against dd
// and file on the same files:
//   --patch <file>      overwrite 3 scattered bytes and save in place; prints
//                       "<seconds> <bytes the process wrote>" (wchar of /proc/self/io)
//   --rewrite <file>    insert one byte in the middle and save (an atomic rewrite);
//                       prints "<seconds>"
//   --classify <list>   read the first 8 KiB of every file named in list (one a line)
//                       and classify it; prints "<seconds> <text> <binary> <image>"
// Without these, the in-memory classification of a few samples as Google Benchmarks.

#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/preview/FilePreviewContentBuilder.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

// Returns the bytes this process has passed to write calls so far, whether or not they reached the
// disk. Extraction splits at whitespace, so the key keeps its colon and has to be compared as
// "wchar:". If the file can't be opened or has no such entry, the result is -1.
qint64 processWrites() {
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return -1;
}

// Each edit swaps one byte for one, so the length read beforehand stays right for all three
// offsets: a 7000-byte file is changed at 1000, 3511 and 6995. The file needs at least 23 bytes
// for every offset to fall inside it.
int patch(const char* path) {
    auto session = FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(),
                                                      QString::fromLocal8Bit(path), nullptr);
    ByteDocument* document = session->document();
    const qint64 length = document->snapshot()->length();
    for (const qint64 offset : {length / 7, length / 2 + 11, length - 5})
        document->replace(offset, 1, "#", EditGroup::None);
    // Taken after the edits, so the difference covers the save alone. The second reading is an
    // argument of printf and is therefore evaluated before the result line itself is written.
    const qint64 before = processWrites();
    QElapsedTimer timer;
    timer.start();
    session->save({}, CancellationToken());
    // The clock is read before the counter, which keeps the second pass over /proc out of the
    // time.
    const qint64 nanoseconds = timer.nsecsElapsed();
    std::printf("%.6f %lld\n", double(nanoseconds) / 1e9, static_cast<long long>(processWrites() - before));
    return 0;
}

// Removing nothing and inserting one byte shifts the whole second half of the file, so overwriting
// single bytes in place can't produce the result. Opening and editing stay outside the timer.
int rewrite(const char* path) {
    auto session = FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(),
                                                      QString::fromLocal8Bit(path), nullptr);
    ByteDocument* document = session->document();
    document->replace(document->snapshot()->length() / 2, 0, "+", EditGroup::None);
    QElapsedTimer timer;
    timer.start();
    session->save({}, CancellationToken());
    std::printf("%.6f\n", double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

// The time covers reading the list as well as open, fstat, read and classification. Names that
// can't be opened are skipped and counted nowhere, so the printed counts can add up to less than
// the list.
int classify(const char* list) {
    std::ifstream names(list);
    std::string name;
    int counts[4] = {};
    QElapsedTimer timer;
    timer.start();
    // One buffer serves every file, so bytes past the current read are left over from earlier
    // files or uninitialized.
    QByteArray head(8192, Qt::Uninitialized);
    while (std::getline(names, name)) {
        // What the preview does: the first bytes of a file and its entry.
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Zeroed first, so a failed fstat gives a size of 0 instead of garbage.
        struct ::stat info {};
        ::fstat(fd, &info);
        const ssize_t got = ::read(fd, head.data(), size_t(head.size()));
        ::close(fd);
        FileEntry entry;
        entry.path = QString::fromStdString(name);
        // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole name.
        entry.name = entry.path.mid(entry.path.lastIndexOf(QLatin1Char('/')) + 1);
        entry.size = info.st_size;
        // A failed read, as on a directory, returns -1, and QByteArray takes a negative length as
        // "measure up to the terminating zero"; clamping to 0 passes an empty head instead.
        const FilePreviewContent content =
            FilePreviewContentBuilder::build(entry, QByteArray(head.constData(), got > 0 ? got : 0));
        // The remainder keeps the index inside the four slots whatever the kind's value.
        ++counts[int(content.kind) % 4];
    }
    std::printf("%.6f %d %d %d\n", double(timer.nsecsElapsed()) / 1e9, counts[int(PreviewKind::Text)],
                counts[int(PreviewKind::Binary)], counts[int(PreviewKind::Image)]);
    return 0;
}

// 't' gives text with a newline every 12 bytes. Other kinds start 7, 138, 13; as 131 is odd, any
// 256 consecutive bytes hold every value once, zero included.
QByteArray sample(char kind) {
    QByteArray bytes(8192, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = kind == 't' ? char("abcdefgh ij\n"[i % 12]) : char((i * 131 + 7) & 0xff);
    // Eight bytes replace eight, so the sample stays 8192 long; only the signature is PNG, the
    // rest remains the binary pattern.
    if (kind == 'p')
        bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    return bytes;
}

void BM_ClassifyTextHead(benchmark::State& state) {
    const QByteArray bytes = sample('t');
    FileEntry entry;
    entry.name = QStringLiteral("notes.log");
    // Larger than the 8 KiB sample, so the entry describes a file of which only the head was read.
    entry.size = 1 << 20;
    for (auto _ : state)
        benchmark::DoNotOptimize(FilePreviewContentBuilder::build(entry, bytes));
}
BENCHMARK(BM_ClassifyTextHead)->Unit(benchmark::kMicrosecond);

void BM_ClassifyBinaryHead(benchmark::State& state) {
    const QByteArray bytes = sample('b');
    FileEntry entry;
    entry.name = QStringLiteral("program");
    entry.size = 1 << 20;
    for (auto _ : state)
        benchmark::DoNotOptimize(FilePreviewContentBuilder::build(entry, bytes));
}
BENCHMARK(BM_ClassifyBinaryHead)->Unit(benchmark::kMicrosecond);

void BM_ClassifyImageHead(benchmark::State& state) {
    const QByteArray bytes = sample('p');
    FileEntry entry;
    entry.name = QStringLiteral("photo.png");
    entry.size = 1 << 20;
    for (auto _ : state)
        benchmark::DoNotOptimize(FilePreviewContentBuilder::build(entry, bytes));
}
BENCHMARK(BM_ClassifyImageHead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // A mode prints its figures last, so when it throws, stdout stays empty and the exit code is
    // 1.
    try {
        if (argc == 3 && std::strcmp(argv[1], "--patch") == 0)
            return patch(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--rewrite") == 0)
            return rewrite(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--classify") == 0)
            return classify(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Also reached by a mode flag with the wrong number of arguments.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
