// Loading the catalog happens once, on the UI thread, before the first window shows,
// so its cost is start-up latency the user waits through. Goal: the whole load (read
// the resource, decode, parse) under 20 ms; the full TOML parse of the same text, the
// way it was loaded before, is shown beside it.

#include "BenchLine.h"

#include "core/loc/TranslationCatalog.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

const QStringList kLanguages{QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                             QStringLiteral("de"), QStringLiteral("fr")};

QString catalogText() {
    QFile file(QStringLiteral(":/") + qb::TranslationCatalog::resourceName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void BM_LoadEmbeddedCatalog(benchmark::State& state) {
    for (auto _ : state) {
        auto catalog = qb::TranslationCatalog::loadEmbedded(kLanguages, QStringLiteral("pl"));
        benchmark::DoNotOptimize(catalog.tables().size());
    }
}
BENCHMARK(BM_LoadEmbeddedCatalog)->Unit(benchmark::kMillisecond);

// The parse alone, to tell it from reading the resource.
void BM_ParseCatalogText(benchmark::State& state) {
    const QString text = catalogText();
    if (text.isEmpty()) {
        state.SkipWithError("catalog resource missing");
        return;
    }
    for (auto _ : state) {
        auto catalog = qb::TranslationCatalog::parse(text, kLanguages, QStringLiteral("pl"));
        benchmark::DoNotOptimize(catalog.tables().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_ParseCatalogText)->Unit(benchmark::kMillisecond);

// The same text through the TOML library, which reads any text the catalog reader
// leaves to it.
void BM_ParseCatalogAsToml(benchmark::State& state) {
    const QString text = catalogText();
    if (text.isEmpty()) {
        state.SkipWithError("catalog resource missing");
        return;
    }
    for (auto _ : state) {
        auto catalog = qb::TranslationCatalog::parseAsToml(text, kLanguages, QStringLiteral("pl"));
        benchmark::DoNotOptimize(catalog.tables().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_ParseCatalogAsToml)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return qb::bench::runWithGoals(argc, argv,
                                   {{"BM_LoadEmbeddedCatalog", "catalog load (530 KB, 5 languages)", 20,
                                     "BM_ParseCatalogAsToml", "TOML library parse"}});
}
