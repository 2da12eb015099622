// The remote folder view with a 100,000-entry listing: filling it, and sorting it by each
// of its columns.
#include "window/FtpListView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

// A listing as a client hands it over: folders first, then files, times to the minute.
TRemoteListing BigListing(int entries)
{
    TRemoteListing listing;
    listing.folder = QStringLiteral("/pub");
    listing.whole = true;
    listing.entries.reserve(entries);
    static const char* const kExtensions[] = {".txt", ".jpg", ".tar.gz", ".c", ".pdf", ".bin", ".html", ""};
    QList<TRemoteEntry> files;
    for (int i = 0; i < entries; ++i) {
        TRemoteEntry entry;
        entry.modifiedAt = QDateTime(QDate(2010 + i % 15, 1 + i % 12, 1 + i % 28), QTime(i % 24, i % 60), Qt::UTC);
        entry.precision = TTimePrecision::Minute;
        if (i % 10 == 0) {
            entry.name = QStringLiteral("folder%1").arg(i);
            entry.folder = true;
            entry.attributes = QStringLiteral("drwxr-xr-x");
            listing.entries.append(entry);
        } else {
            entry.name = QStringLiteral("File_%1%2").arg((i * 7919) % 100000).arg(kExtensions[i % 8]);
            entry.attributes = i % 3 ? QStringLiteral("-rw-r--r--") : QStringLiteral("-rwxr-x---");
            entry.size = (qint64(i) * 104729) % 5000000000LL;
            files.append(entry);
        }
    }
    listing.entries.append(files);
    return listing;
}

constexpr int kEntries = 100000;

void BM_FillView(benchmark::State& state)
{
    const TRemoteListing listing = BigListing(kEntries);
    TMFtpListView view;
    view.InitImages();
    for (auto _ : state)
        view.ShowListing(listing);
    state.counters["rows"] = view.Model()->RowCount();
}
BENCHMARK(BM_FillView)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state)
{
    TMFtpListView view;
    view.InitImages();
    view.ShowListing(BigListing(kEntries));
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
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that.
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
