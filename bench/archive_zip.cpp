// The zip code's hot loops: CRC-32 over every byte packed or extracted, and WinZip
// AES (counter keystream plus HMAC-SHA1) over every byte stored. With --zip-tree
// the executable instead writes one AES-256 zip of a directory tree, the way
// archive creation does, so archive_zip.sh can time it against 7z and zip.
#include "core/archives/Crc32.h"
#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/WinZipAesCipher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

using namespace qb;

namespace {

QByteArray payload(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

void BM_Crc32(benchmark::State& state) {
    const QByteArray data = payload(state.range(0));
    quint32 crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = Crc32::append(crc, data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32)->Arg(1 << 20);

void BM_AesCtrHmac(benchmark::State& state) {
    QByteArray data = payload(state.range(0));
    auto created = WinZipAesCipher::create(QByteArray("SECRET"), QByteArray(16, 's'), 3);
    for (auto _ : state) {
        created.cipher->encrypt(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(created.cipher->finishMac());
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_AesCtrHmac)->Arg(1 << 20);

// Directories first, then files, in the walk's order, as a packer would add them.
int zipTree(const QString& root, const QString& target) {
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    QElapsedTimer timer;
    timer.start();
    EncryptedZipWriter writer(&output, ZipEncryptionKey{QByteArray("SECRET"), ArchiveEncryption::Aes256},
                              ArchiveCompressionLevel::Normal, QDir::tempPath());
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = base.relativeFilePath(path);
        if (info.isDir()) {
            writer.addDirectory(name, info.lastModified(), 0x41ED0000);
            continue;
        }
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            return 3;
        writer.addFile(name, info.lastModified(), source, 0x81A40000);
    }
    writer.finish();
    output.close();
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--zip-tree") == 0) {
        QCoreApplication app(argc, argv);
        return zipTree(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
