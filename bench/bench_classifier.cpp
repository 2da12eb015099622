// Lines per second through the listing line classifier, for UNIX- and DOS-style lines.
#include "ftp/ListingClassifier.h"

#include <QDateTime>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

// Half the lines carry a year and half a time of day, the two date forms of a UNIX listing: i = 1
// gives "Mar  1  2001" with size 1037, i = 2 gives "Oct 16 10:43" with size 1074.
QStringList UnixLines()
{
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << QStringLiteral("-rw-r--r--   1 owner    staff    %1 %2 %3 file number %4.txt")
                     .arg(1000 + i * 37)
                     .arg(i % 2 ? QStringLiteral("Mar") : QStringLiteral("Oct"))
                     .arg(i % 2 ? QStringLiteral(" 1  2001") : QStringLiteral("16 10:43"))
                     .arg(i);
    return lines;
}

// Each fifth line, from i = 0 on, is a folder with <DIR> in place of a size, so the 1000 lines
// hold 200 folders and 800 files.
QStringList DosLines()
{
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << (i % 5 ? QStringLiteral("01-16-99  10:43AM             %1 file number %2.txt").arg(1000 + i * 37, 8).arg(i)
                        : QStringLiteral("01-16-99  10:43AM       <DIR>          folder %1").arg(i));
    return lines;
}

void Classify(benchmark::State& state, TMFtpServerType type, const QStringList& lines)
{
    // A date like "Oct 16 10:43" has no year, so the parser gets a fixed moment to judge it by and
    // the work does not vary with the day of the run.
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
    qsizetype found = 0;
    for (auto _ : state) {
        for (const QString& line : lines)
            found += ParseListingLine(type, line, now).Success;
    }
    // Using the sum keeps the compiler from dropping the parse calls as dead code.
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * lines.size());
    // kIsRate divides the total line count by the elapsed time.
    state.counters["lines/s"] = benchmark::Counter(double(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
}

void BM_ClassifyUnixLines(benchmark::State& state) { Classify(state, ftpstUNIX, UnixLines()); }
void BM_ClassifyDosLines(benchmark::State& state) { Classify(state, ftpstMSFTP, DosLines()); }

}  // namespace

BENCHMARK(BM_ClassifyUnixLines);
BENCHMARK(BM_ClassifyDosLines);
BENCHMARK_MAIN();
