// The remote folder view: rows for a listing, their texts and data values, the times to
// the precision given, stored files added in their place, the filter and the sort by a
// header click.
#include "window/FtpListView.h"
#include "platform/FormatSettings.h"
#include "support/Errors.h"
#include "tests/support/DialogHelpers.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// An entry as a listing line gives it: texts, the time to the second.
struct TEntry {
    // All four are plain texts; EntryOf turns the date, written as dd/MM/yyyy HH:mm:ss, and the
    // size into values.
    QString name, attrib, date, size;
};

// Builds one entry and leaves unset what the texts do not give. A size of "" or "many" does not
// parse and stays unset, while "0" is a real size. A folder's "4096" is dropped, which is why
// folders have an empty Size cell.
TRemoteEntry EntryOf(const TEntry& e, bool folder)
{
    TRemoteEntry entry;
    entry.name = e.name;
    entry.folder = folder;
    entry.attributes = e.attrib;
    bool number = false;
    const qint64 size = e.size.toLongLong(&number);
    if (number && !folder)
        entry.size = size;
    entry.modifiedAt = QDateTime::fromString(e.date, "dd/MM/yyyy HH:mm:ss");
    // An empty date gives an invalid time, and the precision then keeps its default instead of
    // claiming seconds.
    if (entry.modifiedAt.isValid())
        entry.precision = TTimePrecision::Second;
    return entry;
}

// A listing as a client hands it over: the folders, then the files.
TRemoteListing ListingOf(const QString& folder, const QList<TEntry>& folders, const QList<TEntry>& files)
{
    TRemoteListing listing;
    listing.folder = folder;
    listing.whole = true;
    for (const TEntry& e : folders)
        listing.entries.append(EntryOf(e, true));
    for (const TEntry& e : files)
        listing.entries.append(EntryOf(e, false));
    return listing;
}

// Listed as src before Docs, which is not name order, so the tests can tell the listing's order
// from a sorted one.
const QList<TEntry> kFolders = {
    {"src", "drwxr-xr-x", "10/01/2023 08:00:00", "4096"},
    {"Docs", "drwx------", "09/03/2024 14:05:07", "4096"},
};
// Tests pick entries by index (0 readme.txt, 1 empty.dat, 4 nosize.bin, 6 alpha.c) and expect data
// values that follow this order, so a new entry belongs at the end, and the full-list expectations
// then need it too.
const QList<TEntry> kFiles = {
    {"readme.txt", "-rw-r--r--", "01/02/2024 10:00:00", "1234567"},
    {"empty.dat", "-rw-------", "05/05/2022 00:00:00", "0"},
    {"huge.iso", "-rw-r--r--", "12/12/2021 23:59:00", "5000000000"},  // above 2 GiB
    {"current", "lrwxrwxrwx", "02/02/2024 02:02:00", "7"},
    {"nosize.bin", "-rw-r--r--", "03/03/2023 03:03:00", ""},
    {"Zeta.TXT", "-rwxr-xr-x", "04/04/2020 04:04:00", "10000"},
    {"alpha.c", "-rw-r--r--", "06/06/2019 06:06:00", "1234"},
};

// Gives each test a fresh view with fixed date, time and number formats. The formats live in one
// global object, so SetUp saves them and TearDown puts them back; without that, expected texts
// such as "1,234,567" would depend on the machine's locale.
class FtpListViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = FormatSettings();
        FormatSettings().ShortDateFormat = "dd/MM/yyyy";
        FormatSettings().LongTimeFormat = "HH:mm:ss";
        FormatSettings().DateSeparator = u'/';
        FormatSettings().TimeSeparator = u':';
        FormatSettings().ThousandSeparator = u',';
        view.InitImages();
        // The rows' cells are checked in the listing's order: no column sorts them.
        view.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    }
    void TearDown() override { FormatSettings() = saved; }

    // Reads one column from top to bottom in the model's present row order. A header click
    // reorders the model's rows, so this also shows the result of a sort.
    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < view.Model()->RowCount(); ++row)
            texts.append(view.Model()->Row(row).Cells[column]);
        return texts;
    }

    // Sends a real mouse click to the header, a little inside the section's left edge and at half
    // its height. The section must be laid out and visible, so the view has to be shown at a
    // sufficient width first.
    void ClickHeader(int column)
    {
        QHeaderView* header = view.horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    }

    TFormatSettings saved;
    TMFtpListView view;
};

}  // namespace

// Expects ten rows: the parent row, two folders and seven files, in the order listed because SetUp
// switched sorting off.
TEST_F(FtpListViewTest, RowsOfAMixedListing)
{
    view.ShowListing(ListingOf("/pub", kFolders, kFiles));
    ASSERT_EQ(view.Model()->RowCount(), 1 + 2 + 7);

    EXPECT_EQ(Column(0), (QStringList{"..", "src", "Docs", "readme.txt", "empty.dat", "huge.iso", "current",
                                      "nosize.bin", "Zeta.TXT", "alpha.c"}));
    // Folders and ".." have an empty size, but nosize.bin, whose size is unknown, shows "0" just
    // like the truly empty file.
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "1,234,567", "0", "5,000,000,000", "7", "0", "10,000", "1,234"}));
    // The digits come from the three permission triples with r=4, w=2 and x=1: rwxr-xr-x gives
    // 755. The leading type letter does not count, so lrwxrwxrwx gives 777.
    EXPECT_EQ(Column(3), (QStringList{"", "755 drwxr-xr-x", "700 drwx------", "644 -rw-r--r--", "600 -rw-------",
                                      "644 -rw-r--r--", "777 lrwxrwxrwx", "644 -rw-r--r--", "755 -rwxr-xr-x",
                                      "644 -rw-r--r--"}));
    EXPECT_EQ(Column(2)[1], "10/01/2023 08:00:00");
    EXPECT_EQ(Column(4)[1], "File Folder");
    EXPECT_EQ(Column(4)[3], "plain text document");
    EXPECT_EQ(Column(4)[0], "");  // the ".." row has no sub-items

    // Data values tell the kinds of row apart: -1 for "..", 100000 plus the position for a folder,
    // and the position from 0 for a file.
    const QList<TListItem> expectedItems = {{"..", -1}, {"src", 100000}, {"Docs", 100001}, {"readme.txt", 0},
                                            {"empty.dat", 1}, {"huge.iso", 2}, {"current", 3},
                                            {"nosize.bin", 4}, {"Zeta.TXT", 5}, {"alpha.c", 6}};
    EXPECT_EQ(view.ListItems(), expectedItems);
    for (int row = 0; row < view.Model()->RowCount(); ++row) {
        EXPECT_EQ(view.Model()->index(row, 0).data(Qt::UserRole).toInt(), expectedItems[row].Data);
        // Rows 0 to 2 are "..", src and Docs, so the parent row counts as a folder as well.
        EXPECT_EQ(view.IsFolderItem(row), row < 3) << row;
        EXPECT_FALSE(view.Model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;
    }
    // A row number outside the list answers false, so callers may pass -1 for no row.
    EXPECT_FALSE(view.IsFolderItem(-1));
    EXPECT_FALSE(view.IsFolderItem(99));
}

// The parent row appears for a folder other than "/", even when the listing is empty. Hiding
// directories removes the folder rows but keeps "..", so the user can still go up.
TEST_F(FtpListViewTest, ParentRowAndFolderRowsByPlace)
{
    struct Case {
        const char* name;
        QString folder;
        bool displayDirectories;
        QList<TEntry> folders, files;
        QStringList captions;
    };
    const Case cases[] = {
        {"root", "/", true, kFolders, {kFiles[0]}, {"src", "Docs", "readme.txt"}},
        {"empty below root", "/a/b", true, {}, {}, {".."}},
        {"folders hidden", "/a", false, kFolders, {kFiles[0]}, {"..", "readme.txt"}},
        {"root, nothing", "/", true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.DisplayDirectories = c.displayDirectories;
        // Made anew for each case, so the count starts at zero; an empty listing must still emit
        // the signal once.
        QSignalSpy repopulated(&view, &TMFtpListView::OnRePopulated);
        view.ShowListing(ListingOf(c.folder, c.folders, c.files));
        EXPECT_EQ(repopulated.count(), 1);
        EXPECT_EQ(Column(0), c.captions);
    }
}

// Removing the rows also drops the kept listing. Otherwise the Populate call below, which rebuilds
// from that listing, would bring the old rows back.
TEST_F(FtpListViewTest, RemovingAllRowsForgetsTheListing)
{
    QSignalSpy repopulated(&view, &TMFtpListView::OnRePopulated);
    view.ShowListing(ListingOf("/pub", kFolders, kFiles));
    EXPECT_EQ(repopulated.count(), 1);
    view.RemoveAllRows();
    EXPECT_EQ(view.Model()->RowCount(), 0);
    EXPECT_TRUE(view.ListItems().isEmpty());
    view.Populate();  // nothing left to show
    EXPECT_EQ(view.Model()->RowCount(), 0);
}

TEST_F(FtpListViewTest, HeaderClicksSortByDateNumberOrText)
{
    const TRemoteListing listing = ListingOf("/pub", kFolders, kFiles);
    view.ShowListing(listing);
    view.resize(700, 300);
    view.show();
    // The click position is taken from the header's geometry, which is settled once the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    ClickHeader(1);  // Size: empties first, then by value (1,234 counts as 1234)
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "0", "0", "7", "1,234", "10,000", "1,234,567", "5,000,000,000"}));
    // The files turn round, but the three empty cells of "..", src and Docs stay on top: the
    // grouping does not follow the sort direction.
    ClickHeader(1);  // again: descending
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "5,000,000,000", "1,234,567", "10,000", "1,234", "7", "0", "0"}));
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // As text, readme.txt's "01/02/2024" would come first; as a date it is next to last, and
    // alpha.c from 2019 leads. The folders show the same: src from 2023 comes before Docs from
    // 2024, although "09" sorts before "10".
    ClickHeader(2);  // another column: ascending, compared as dates, not as texts
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    // ".." and the folders stay before the files.
    EXPECT_EQ(Column(0), (QStringList{"..", "src", "Docs", "alpha.c", "Zeta.TXT", "huge.iso", "empty.dat",
                                      "nosize.bin", "readme.txt", "current"}));

    // Just the relative places of three lower-case names are checked, so the test does not fix
    // where Zeta.TXT goes.
    ClickHeader(0);  // names as text
    const QStringList names = Column(0);
    EXPECT_EQ(names.first(), "..");
    EXPECT_LT(names.indexOf("alpha.c"), names.indexOf("current"));
    EXPECT_LT(names.indexOf("current"), names.indexOf("readme.txt"));

    // A new listing keeps the chosen order.
    view.ShowListing(listing);
    EXPECT_EQ(Column(0), names);
    // Data values travel with their rows.
    for (int row = 0; row < view.Model()->RowCount(); ++row) {
        // Looks the item up by its data value, not by its row, so the check does not rely on
        // ListItems having the same order as the sorted rows.
        const int data = view.Model()->index(row, 0).data(Qt::UserRole).toInt();
        const TListItem* item = nullptr;
        for (const TListItem& candidate : view.ListItems())
            if (candidate.Data == data)
                item = &candidate;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Caption, names[row]);
    }
}

// Uses its own view because SetUp turned sorting off in the shared one. This one keeps the
// default, column 0 ascending, and is filled without a call to InitImages.
TEST_F(FtpListViewTest, SortedByNameUntilTheUserChoosesAColumn)
{
    // Whatever order the server listed in: "..", the folders, then the files, by name.
    TMFtpListView fresh;
    fresh.ShowListing(ListingOf("/pub", {kFolders[0], {"bin", "drwxr-xr-x", "10/01/2023 08:00:00", "4096"}},
                                {kFiles[0], kFiles[6], kFiles[4]}));
    QStringList names;
    for (int row = 0; row < fresh.Model()->RowCount(); ++row)
        names.append(fresh.Model()->Row(row).Cells[0]);
    EXPECT_EQ(names, (QStringList{"..", "bin", "src", "alpha.c", "nosize.bin", "readme.txt"}));
    EXPECT_EQ(fresh.horizontalHeader()->sortIndicatorSection(), 0);
}

// The listing is of the root, which has no parent row, so row 0 is the file itself.
TEST_F(FtpListViewTest, UnknownExtensionGetsGenericTypeAndIcon)
{
    view.ShowListing(ListingOf("/", {}, {{"data.zz9unknown", "-rw-r--r--", "01/01/2020 00:00:00", "1"}}));
    ASSERT_EQ(view.Model()->RowCount(), 1);
    EXPECT_FALSE(view.Model()->Row(0).Cells[4].isEmpty());
    EXPECT_FALSE(view.Model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(view.IsFolderItem(0));
}

TEST_F(FtpListViewTest, TypeFollowsTheExtensionWhateverNameCameFirst)
{
    // A name with a type of its own must not give that type to its whole extension.
    for (const bool specialFirst : {true, false}) {
        SCOPED_TRACE(specialFirst ? "CMakeLists.txt first" : "notes.txt first");
        // A new view for each order, so that nothing the previous view holds can decide the types
        // in this one.
        TMFtpListView fresh;
        fresh.InitImages();
        fresh.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // rows in the listing's order
        QList<TEntry> files = {{"CMakeLists.txt", "-rw-r--r--", "01/01/2020 00:00:00", "1"},
                                             {"notes.txt", "-rw-r--r--", "01/01/2020 00:00:00", "1"},
                                             {"backup.tar.gz", "-rw-r--r--", "01/01/2020 00:00:00", "1"}};
        if (!specialFirst)
            std::swap(files[0], files[1]);
        fresh.ShowListing(ListingOf("/", {}, files));
        ASSERT_EQ(fresh.Model()->RowCount(), 3);
        // Rows 0 and 1 are the two .txt files in either order, and row 2 is the archive, which
        // must get a type of its own.
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(fresh.Model()->Row(row).Cells[4], "plain text document") << row;
        EXPECT_NE(fresh.Model()->Row(2).Cells[4], "plain text document");
    }
    // The key runs from the first dot to the end in lower case, so b.tar.gz gives ".tar.gz". A dot
    // at the very start does not begin an extension: .bashrc has an empty key, like Makefile.
    const struct {
        const char* name;
        const char* key;
    } keys[] = {{"a.TXT", ".txt"}, {"CMakeLists.txt", ".txt"}, {"b.tar.gz", ".tar.gz"}, {"Makefile", ""},
                {".bashrc", ""}, {"x.photo.JPG", ".photo.jpg"}};
    for (const auto& k : keys)
        EXPECT_EQ(TMFtpListView::TypeLookupKey(k.name), k.key) << k.name;
}

// One listing is filtered in several ways. The extension list names what to keep, ignores case and
// spaces around its parts, and lets Makefile through because it has no extension. The size bounds
// are inclusive: 30 and 100 both pass. While Active is off, the other settings have no effect.
TEST_F(FtpListViewTest, FilterTests)
{
    struct Case {
        const char* name;
        std::function<void(TFileFilter&)> set;
        QStringList files;
    };
    const QList<TEntry> files = {
        {"Report.PDF", "-rw-r--r--", "10/01/2023 08:00:00", "100"},
        {"notes.txt", "-rw-r--r--", "11/01/2023 08:00:00", "2000"},
        {"Makefile", "-rw-r--r--", "12/01/2023 08:00:00", "30"},
    };
    const Case cases[] = {
        {"inactive", [](TFileFilter& f) { f.ByExtension = true; f.Extensions = ".txt"; }, {"Report.PDF", "notes.txt", "Makefile"}},
        {"extension", [](TFileFilter& f) { f.Active = f.ByExtension = true; f.Extensions = " .PDF ; .doc"; }, {"Report.PDF", "Makefile"}},
        {"name part lower", [](TFileFilter& f) { f.Active = f.ByName = true; f.NamePart = "report"; }, {"Report.PDF"}},
        {"name part upper", [](TFileFilter& f) { f.Active = f.ByName = true; f.NamePart = "Report"; }, {}},
        {"size", [](TFileFilter& f) { f.Active = f.BySize = true; f.SizeFrom = 30; f.SizeTo = 100; }, {"Report.PDF", "Makefile"}},
    };
    view.ShowListing(ListingOf("/", {}, files));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a default filter, since each case sets just the fields it needs and would
        // otherwise inherit the earlier ones.
        view.FileFilter = TFileFilter();
        c.set(view.FileFilter);
        // Changing the filter does not touch the rows; Populate rebuilds them from the listing
        // last shown, so files hidden by one case can return in the next.
        view.Populate();
        EXPECT_EQ(Column(0), c.files);
    }
}

// The host's callback gives readme.txt age type 2 and empty.dat type 0. AgeKind is not a bit mask:
// 1 passes type 2, 3 passes type 0, 2 passes neither of them and 7 passes both.
TEST_F(FtpListViewTest, AgeFilterAsksTheHost)
{
    view.ShowListing(ListingOf("/", {}, {kFiles[0], kFiles[1]}));
    view.FileFilter.Active = view.FileFilter.ByAge = true;
    view.OnAgeTypeNeeded = [](const TRemoteEntry& file) {
        return static_cast<TAgeType>(file.name == "readme.txt" ? 2 : 0);
    };
    const struct {
        int ageKind;
        QStringList files;
    } cases[] = {{1, {"readme.txt"}}, {3, {"empty.dat"}}, {2, {}}, {7, {"readme.txt", "empty.dat"}}};
    for (const auto& c : cases) {
        view.FileFilter.AgeKind = c.ageKind;
        view.Populate();
        EXPECT_EQ(Column(0), c.files) << c.ageKind;
    }
}

// A file whose size or time the listing did not give does not pass a test of it; a host
// whose age test throws still gets the rebuild ended and the cursor back.
TEST_F(FtpListViewTest, FilterOnWhatTheListingDidNotGive)
{
    // "many" is no number and the date is empty, so this entry has neither a size nor a time.
    view.ShowListing(ListingOf("/", {}, {{"odd", "-rw-r--r--", "", "many"}, kFiles[0]}));
    view.FileFilter.Active = view.FileFilter.BySize = true;
    // The bound is far above any size here, so "odd" can drop out for no other reason than its
    // missing size.
    view.FileFilter.SizeTo = 1e12;
    view.Populate();
    EXPECT_EQ(Column(0), QStringList{"readme.txt"});
    view.FileFilter.BySize = false;
    view.FileFilter.ByDate = true;
    // Again wide enough for readme.txt, which leaves the missing time as the reason "odd" is
    // dropped.
    view.FileFilter.DateTo = 1e6;
    view.Populate();
    EXPECT_EQ(Column(0), QStringList{"readme.txt"});

    view.FileFilter.ByDate = false;
    view.FileFilter.ByAge = true;
    view.OnAgeTypeNeeded = [](const TRemoteEntry&) -> TAgeType { throw EConvertError("no age"); };
    // The exception must reach the caller. Afterwards no override cursor may be left on the
    // application's stack, and the list is empty rather than half filled.
    EXPECT_THROW(view.Populate(), EConvertError);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(view.Model()->RowCount(), 0);
}

// The Modified column shows as much of a time as the server gave: a UNIX line's minute
// without ":00" seconds, MLSD's second, a year line's day.
TEST_F(FtpListViewTest, TimesShowThePrecisionTheServerGave)
{
    // Month, day, hour, minute and second are all single digits, so the expected texts also show
    // where zeros are padded.
    const QDateTime when(QDate(2024, 3, 9), QTime(8, 5, 7), Qt::UTC);
    struct Case {
        QString longTime;
        TTimePrecision precision;
        QString text;
    };
    // For a minute, the seconds leave the user's own format together with the separator before
    // them, and milliseconds go too: "HH.mm.ss.zzz" gives 08.05. An AM/PM mark after the seconds
    // stays, as in 8:05 AM. A day drops the time part altogether.
    const Case cases[] = {
        {"HH:mm:ss", TTimePrecision::Second, "09/03/2024 08:05:07"},
        {"HH:mm:ss", TTimePrecision::Minute, "09/03/2024 08:05"},
        {"HH:mm:ss", TTimePrecision::Day, "09/03/2024"},
        {"HH:mm:ss", TTimePrecision::None, ""},
        {"h:mm:ss AP", TTimePrecision::Minute, "09/03/2024 8:05 AM"},
        {"HH.mm.ss.zzz", TTimePrecision::Minute, "09/03/2024 08.05"},
    };
    for (const Case& c : cases) {
        FormatSettings().LongTimeFormat = c.longTime;
        EXPECT_EQ(TMFtpListView::TimeText(when, c.precision), c.text) << c.longTime.toStdString();
    }
    // An invalid time gives an empty text even when the precision claims seconds.
    EXPECT_EQ(TMFtpListView::TimeText(QDateTime(), TTimePrecision::Second), "");
    // The listing below is formatted with the global setting too, and the loop left its last
    // format there.
    FormatSettings().LongTimeFormat = "HH:mm:ss";

    TRemoteListing listing = ListingOf("/", {}, {kFiles[0], kFiles[1]});
    // Changed before the listing is shown. With no folders, entry 0 is readme.txt; empty.dat keeps
    // its seconds, so one column can mix precisions.
    listing.entries[0].precision = TTimePrecision::Minute;
    view.ShowListing(listing);
    EXPECT_EQ(Column(2), (QStringList{"01/02/2024 10:00", "05/05/2022 00:00:00"}));
}

// A file stored in the folder shown gets its row where the sort puts it, or takes the
// place of the row of its name; a folder of a tree appears once among the folders.
TEST_F(FtpListViewTest, StoredFilesAppearInTheirPlace)
{
    // The shared view has its sort switched off, so a separate one is needed to see where new rows
    // are put.
    TMFtpListView sorted;  // by name, as a fresh view sorts
    sorted.InitImages();
    sorted.ShowListing(ListingOf("/pub", {kFolders[0]}, {kFiles[0], kFiles[6]}));
    // Joins name and size into one text per row, so a single comparison checks both the order and
    // the new sizes.
    const auto names = [&] {
        QStringList texts;
        for (int row = 0; row < sorted.Model()->RowCount(); ++row)
            texts.append(sorted.Model()->Row(row).Cells[0] + "|" + sorted.Model()->Row(row).Cells[1]);
        return texts;
    };
    ASSERT_EQ(names(), (QStringList{"..|", "src|", "alpha.c|1,234", "readme.txt|1,234,567"}));

    TRemoteEntry stored;
    stored.name = "beta.txt";
    stored.size = 70000;
    // Goes between alpha.c and readme.txt without a new listing being shown.
    sorted.ShowStored(stored);
    EXPECT_EQ(names(), (QStringList{"..|", "src|", "alpha.c|1,234", "beta.txt|70,000", "readme.txt|1,234,567"}));
    EXPECT_EQ(sorted.Model()->Row(3).Cells[2], "");  // no time known

    // The name decides whether a row is replaced or added: the size falls from 1,234,567 to 5 and
    // the number of rows stays the same.
    stored.name = "readme.txt";
    stored.size = 5;
    sorted.ShowStored(stored);  // overwritten: one row, the new size
    EXPECT_EQ(names(), (QStringList{"..|", "src|", "alpha.c|1,234", "beta.txt|70,000", "readme.txt|5"}));

    TRemoteEntry folder;
    folder.name = "photos";
    folder.folder = true;
    // Sorted among the folders, photos lands after ".." and before src, not among the files.
    sorted.ShowStored(folder);
    sorted.ShowStored(folder);  // its second file: the folder is there already
    EXPECT_EQ(names(), (QStringList{"..|", "photos|", "src|", "alpha.c|1,234", "beta.txt|70,000", "readme.txt|5"}));
    EXPECT_TRUE(sorted.IsFolderItem(1));

    // The rows' data values stay distinct, and a new listing shows what it says.
    QSet<int> data;
    for (int row = 0; row < sorted.Model()->RowCount(); ++row)
        data.insert(sorted.Model()->Row(row).Data);
    // A set drops duplicates, so equal counts mean that no added row took a data value already in
    // use.
    EXPECT_EQ(data.size(), sorted.Model()->RowCount());
    // The new listing replaces everything, including the rows added by ShowStored: beta.txt and
    // photos are gone because it does not name them.
    sorted.ShowListing(ListingOf("/pub", {}, {kFiles[6]}));
    EXPECT_EQ(names(), (QStringList{"..|", "alpha.c|1,234"}));
}
