// Opening an archive extracts all of it, so extraction speed is what the user waits
// for. The benchmark extracts a small generated tar.gz over and over; with --extract
// the executable instead extracts one given archive into a directory and prints the
// seconds it took, so archive_extract.sh can time it against unzip, bsdtar and 7z.
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/TarWriter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

using namespace qb;

namespace {

void BM_ExtractTarGz(benchmark::State& state) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("small.tar.gz"));
    {
        TarWriter writer(archive, ArchiveCompression::GZip, ArchiveCompressionLevel::Fastest);
        QByteArray text;
        for (int i = 0; text.size() < (1 << 20); ++i)
            text += QByteArray::number(i) + " lorem ipsum dolor sit amet\n";
        for (int i = 0; i < 64; ++i) {
            QBuffer data(&text);
            data.open(QIODevice::ReadOnly);
            writer.addFile(QStringLiteral("f%1.txt").arg(i), QDateTime::currentDateTime(), 0644, data);
        }
        writer.close();
    }
    const ArchiveFormat format = *ArchiveFormats::forPath(archive);
    int round = 0;
    for (auto _ : state) {
        const QString target = dir.filePath(QStringLiteral("out%1").arg(round++));
        ArchiveExtractor::extract(format, archive, target, QStringLiteral("small.tar.gz"), std::nullopt, {});
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 64 * (1 << 20));
}
BENCHMARK(BM_ExtractTarGz)->Unit(benchmark::kMillisecond);

int extractOne(const QString& archive, const QString& target) {
    const auto format = ArchiveFormats::forPath(archive);
    if (!format)
        return 2;
    QElapsedTimer timer;
    timer.start();
    try {
        ArchiveExtractor::extract(*format, archive, target, QFileInfo(archive).fileName(), std::nullopt, {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        QCoreApplication app(argc, argv);
        return extractOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
