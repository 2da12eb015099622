// The remote folder view with a 100,000-entry listing: filling it, and sorting it by each
// of its columns.
#include "window/FtpListView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

class TBigListingEngine : public TMFtp {
public:
    explicit TBigListingEngine(int entries)
    {
        FCurrentDirectory = QStringLiteral("/pub");
        FDirectoryList->Reserve(entries / 10);
        FFileList->Reserve(entries);
        static const char* const kExtensions[] = {".txt", ".jpg", ".tar.gz", ".c", ".pdf", ".bin", ".html", ""};
        for (int i = 0; i < entries; ++i) {
            const QString date = QStringLiteral("%1/%2/20%3 %4:%5:00")
                                     .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                     .arg(10 + i % 15)
                                     .arg(i % 24, 2, 10, QLatin1Char('0'))
                                     .arg(i % 60, 2, 10, QLatin1Char('0'));
            if (i % 10 == 0)
                FDirectoryList->Add(QStringLiteral("folder%1").arg(i), QStringLiteral("drwxr-xr-x"), date,
                                    QStringLiteral("4096"), {}, {}, {});
            else
                FFileList->Add(QStringLiteral("File_%1%2").arg((i * 7919) % 100000).arg(kExtensions[i % 8]),
                               i % 3 ? QStringLiteral("-rw-r--r--") : QStringLiteral("-rwxr-x---"), date,
                               QString::number((qint64(i) * 104729) % 5000000000LL), {}, {}, {});
        }
    }
    void Complete() { FireListeners(evListingDone); }
};

constexpr int kEntries = 100000;

void BM_FillView(benchmark::State& state)
{
    TBigListingEngine engine(kEntries);
    TMFtpListView view;
    view.InitImages();
    view.SetClient(&engine);
    for (auto _ : state)
        engine.Complete();
    state.counters["rows"] = view.Model()->RowCount();
}
BENCHMARK(BM_FillView)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state)
{
    TBigListingEngine engine(kEntries);
    TMFtpListView view;
    view.InitImages();
    view.SetClient(&engine);
    const int column = static_cast<int>(state.range(0));
    bool ascending = true;
    for (auto _ : state) {
        view.Model()->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending = !ascending;
    }
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
