// Loading the catalog happens once, on the UI thread, before the first window shows,
// so its cost is start-up latency the user waits through.

#include "core/loc/TranslationCatalog.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

const QStringList kLanguages{QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                             QStringLiteral("de"), QStringLiteral("fr")};

void BM_LoadEmbeddedCatalog(benchmark::State& state)
{
    for (auto _ : state) {
        auto catalog = qb::TranslationCatalog::loadEmbedded(kLanguages, QStringLiteral("pl"));
        benchmark::DoNotOptimize(catalog.tables().size());
    }
}
BENCHMARK(BM_LoadEmbeddedCatalog)->Unit(benchmark::kMillisecond);

// The parse alone, to tell the TOML library's share from reading the resource.
void BM_ParseCatalogText(benchmark::State& state)
{
    QFile file(QStringLiteral(":/") + qb::TranslationCatalog::resourceName());
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("catalog resource missing");
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (auto _ : state) {
        auto catalog = qb::TranslationCatalog::parse(text, kLanguages, QStringLiteral("pl"));
        benchmark::DoNotOptimize(catalog.tables().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_ParseCatalogText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
