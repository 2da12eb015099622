// Building a listing the way the listing code does it: IndexOf before every Add, so a
// name appears once. With the hashed index the cost grows linearly with the length.
#include "ftp/FileInfoList.h"

#include <benchmark/benchmark.h>

namespace {

QStringList MakeNames(int count)
{
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("File_%1.Dat").arg(i, 6, 10, QLatin1Char('0')));
    return names;
}

void BuildListing(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QStringList names = MakeNames(count);
    const QString attrib = QStringLiteral("-rw-r--r--");
    const QString date = QStringLiteral("05/03/2024 14:07:00");
    const QString size = QStringLiteral("12,345");
    for (auto _ : state) {
        TMFtpFileInfoList list;
        for (const QString& name : names)
            if (list.IndexOf(name) < 0)
                list.Add(name, attrib, date, size, QString(), QString(), QString());
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BuildListing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same names in another letter case: every IndexOf finds its entry.
void LookUpEveryEntry(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QStringList names = MakeNames(count);
    TMFtpFileInfoList list;
    for (const QString& name : names)
        list.Add(name, QString(), QString(), QString(), QString(), QString(), QString());
    QStringList upper;
    for (const QString& name : names)
        upper.append(name.toUpper());
    for (auto _ : state)
        for (const QString& name : upper)
            benchmark::DoNotOptimize(list.IndexOf(name));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(LookUpEveryEntry)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
