// The remote folder view: rows for a listing, their texts and data values, binding to
// an engine, the filter and the sort by a header click.
#include "window/FtpListView.h"
#include "platform/FormatSettings.h"
#include "support/Errors.h"
#include "tests/support/DialogHelpers.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// An engine that holds a listing the test gives it.
class TListedEngine : public TMFtp {
public:
    struct Entry {
        QString name, attrib, date, size;
    };
    void SetListing(const QString& folder, const QList<Entry>& folders, const QList<Entry>& files)
    {
        FCurrentDirectory = folder;
        FDirectoryList->Clear();
        FFileList->Clear();
        for (const Entry& e : folders)
            FDirectoryList->Add(e.name, e.attrib, e.date, e.size, "", "", "");
        for (const Entry& e : files)
            FFileList->Add(e.name, e.attrib, e.date, e.size, e.attrib.startsWith('l') ? "target" : "", "", "");
    }
    void CompleteListing() { FireListeners(evListingDone); }
};

const QList<TListedEngine::Entry> kFolders = {
    {"src", "drwxr-xr-x", "10/01/2023 08:00:00", "4096"},
    {"Docs", "drwx------", "09/03/2024 14:05:07", "4096"},
};
const QList<TListedEngine::Entry> kFiles = {
    {"readme.txt", "-rw-r--r--", "01/02/2024 10:00:00", "1234567"},
    {"empty.dat", "-rw-------", "05/05/2022 00:00:00", "0"},
    {"huge.iso", "-rw-r--r--", "12/12/2021 23:59:00", "5000000000"},  // above 2 GiB
    {"current", "lrwxrwxrwx", "02/02/2024 02:02:00", "7"},
    {"nosize.bin", "-rw-r--r--", "03/03/2023 03:03:00", ""},
    {"Zeta.TXT", "-rwxr-xr-x", "04/04/2020 04:04:00", "10000"},
    {"alpha.c", "-rw-r--r--", "06/06/2019 06:06:00", "1234"},
};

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

    QStringList Column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < view.Model()->RowCount(); ++row)
            texts.append(view.Model()->Row(row).Cells[column]);
        return texts;
    }

    void ClickHeader(int column)
    {
        QHeaderView* header = view.horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    }

    TFormatSettings saved;
    TListedEngine engine;
    TMFtpListView view;
};

}  // namespace

TEST_F(FtpListViewTest, RowsOfAMixedListing)
{
    engine.SetListing("/pub", kFolders, kFiles);
    view.SetClient(&engine);
    ASSERT_EQ(view.Model()->RowCount(), 1 + 2 + 7);

    EXPECT_EQ(Column(0), (QStringList{"..", "src", "Docs", "readme.txt", "empty.dat", "huge.iso", "current",
                                      "nosize.bin", "Zeta.TXT", "alpha.c"}));
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "1,234,567", "0", "5,000,000,000", "7", "0", "10,000", "1,234"}));
    EXPECT_EQ(Column(3), (QStringList{"", "755 drwxr-xr-x", "700 drwx------", "644 -rw-r--r--", "600 -rw-------",
                                      "644 -rw-r--r--", "777 lrwxrwxrwx", "644 -rw-r--r--", "755 -rwxr-xr-x",
                                      "644 -rw-r--r--"}));
    EXPECT_EQ(Column(2)[1], "10/01/2023 08:00:00");
    EXPECT_EQ(Column(4)[1], "File Folder");
    EXPECT_EQ(Column(4)[3], "plain text document");
    EXPECT_EQ(Column(4)[0], "");  // the ".." row has no sub-items

    const QList<TListItem> expectedItems = {{"..", -1}, {"src", 100000}, {"Docs", 100001}, {"readme.txt", 0},
                                            {"empty.dat", 1}, {"huge.iso", 2}, {"current", 3},
                                            {"nosize.bin", 4}, {"Zeta.TXT", 5}, {"alpha.c", 6}};
    EXPECT_EQ(view.ListItems(), expectedItems);
    for (int row = 0; row < view.Model()->RowCount(); ++row) {
        EXPECT_EQ(view.Model()->index(row, 0).data(Qt::UserRole).toInt(), expectedItems[row].Data);
        EXPECT_EQ(view.IsFolderItem(row), row < 3) << row;
        EXPECT_FALSE(view.Model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;
    }
    EXPECT_FALSE(view.IsFolderItem(-1));
    EXPECT_FALSE(view.IsFolderItem(99));
}

TEST_F(FtpListViewTest, ParentRowAndFolderRowsByPlace)
{
    struct Case {
        const char* name;
        QString folder;
        bool displayDirectories;
        QList<TListedEngine::Entry> folders, files;
        QStringList captions;
    };
    const Case cases[] = {
        {"root", "/", true, kFolders, {kFiles[0]}, {"src", "Docs", "readme.txt"}},
        {"empty below root", "/a/b", true, {}, {}, {".."}},
        {"folders hidden", "/a", false, kFolders, {kFiles[0]}, {"..", "readme.txt"}},
        {"root, nothing", "/", true, {}, {}, {}},
    };
    view.SetClient(&engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.SetListing(c.folder, c.folders, c.files);
        view.DisplayDirectories = c.displayDirectories;
        QSignalSpy repopulated(&view, &TMFtpListView::OnRePopulated);
        engine.CompleteListing();
        EXPECT_EQ(repopulated.count(), 1);
        EXPECT_EQ(Column(0), c.captions);
    }
}

TEST_F(FtpListViewTest, BindingFillsOnceAndUnbindingEmpties)
{
    engine.SetListing("/pub", kFolders, kFiles);
    QSignalSpy repopulated(&view, &TMFtpListView::OnRePopulated);
    view.SetClient(&engine);  // the engine already holds a listing: filled at once
    EXPECT_EQ(repopulated.count(), 1);
    view.SetClient(&engine);  // the same engine: no second set of listeners
    engine.CompleteListing();
    EXPECT_EQ(repopulated.count(), 2);
    view.SetClient(nullptr);
    EXPECT_EQ(view.Model()->RowCount(), 0);
    EXPECT_TRUE(view.ListItems().isEmpty());
    engine.CompleteListing();  // unbound: nothing happens
    EXPECT_EQ(repopulated.count(), 2);

    {
        TMFtpListView shortLived;
        shortLived.SetClient(&engine);
    }
    engine.CompleteListing();  // the destroyed view unregistered itself
}

TEST_F(FtpListViewTest, HeaderClicksSortByDateNumberOrText)
{
    engine.SetListing("/pub", kFolders, kFiles);
    view.SetClient(&engine);
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    ClickHeader(1);  // Size: empties first, then by value (1,234 counts as 1234)
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "0", "0", "7", "1,234", "10,000", "1,234,567", "5,000,000,000"}));
    ClickHeader(1);  // again: descending
    EXPECT_EQ(Column(1), (QStringList{"", "", "", "5,000,000,000", "1,234,567", "10,000", "1,234", "7", "0", "0"}));
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    ClickHeader(2);  // another column: ascending, compared as dates, not as texts
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    // ".." and the folders stay before the files.
    EXPECT_EQ(Column(0), (QStringList{"..", "src", "Docs", "alpha.c", "Zeta.TXT", "huge.iso", "empty.dat",
                                      "nosize.bin", "readme.txt", "current"}));

    ClickHeader(0);  // names as text
    const QStringList names = Column(0);
    EXPECT_EQ(names.first(), "..");
    EXPECT_LT(names.indexOf("alpha.c"), names.indexOf("current"));
    EXPECT_LT(names.indexOf("current"), names.indexOf("readme.txt"));

    // A new listing keeps the chosen order.
    engine.CompleteListing();
    EXPECT_EQ(Column(0), names);
    // Data values travel with their rows.
    for (int row = 0; row < view.Model()->RowCount(); ++row) {
        const int data = view.Model()->index(row, 0).data(Qt::UserRole).toInt();
        const TListItem* item = nullptr;
        for (const TListItem& candidate : view.ListItems())
            if (candidate.Data == data)
                item = &candidate;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Caption, names[row]);
    }
}

TEST_F(FtpListViewTest, SortedByNameUntilTheUserChoosesAColumn)
{
    // Whatever order the server listed in: "..", the folders, then the files, by name.
    engine.SetListing("/pub", {kFolders[0], {"bin", "drwxr-xr-x", "10/01/2023 08:00:00", "4096"}},
                      {kFiles[0], kFiles[6], kFiles[4]});
    TMFtpListView fresh;
    fresh.SetClient(&engine);
    QStringList names;
    for (int row = 0; row < fresh.Model()->RowCount(); ++row)
        names.append(fresh.Model()->Row(row).Cells[0]);
    EXPECT_EQ(names, (QStringList{"..", "bin", "src", "alpha.c", "nosize.bin", "readme.txt"}));
    EXPECT_EQ(fresh.horizontalHeader()->sortIndicatorSection(), 0);
    fresh.SetClient(nullptr);
}

TEST_F(FtpListViewTest, UnknownExtensionGetsGenericTypeAndIcon)
{
    engine.SetListing("/", {}, {{"data.zz9unknown", "-rw-r--r--", "01/01/2020 00:00:00", "1"}});
    view.SetClient(&engine);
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
        TMFtpListView fresh;
        fresh.InitImages();
        fresh.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // rows in the listing's order
        QList<TListedEngine::Entry> files = {{"CMakeLists.txt", "-rw-r--r--", "01/01/2020 00:00:00", "1"},
                                             {"notes.txt", "-rw-r--r--", "01/01/2020 00:00:00", "1"},
                                             {"backup.tar.gz", "-rw-r--r--", "01/01/2020 00:00:00", "1"}};
        if (!specialFirst)
            std::swap(files[0], files[1]);
        engine.SetListing("/", {}, files);
        fresh.SetClient(&engine);
        ASSERT_EQ(fresh.Model()->RowCount(), 3);
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(fresh.Model()->Row(row).Cells[4], "plain text document") << row;
        EXPECT_NE(fresh.Model()->Row(2).Cells[4], "plain text document");
        fresh.SetClient(nullptr);
    }
    const struct {
        const char* name;
        const char* key;
    } keys[] = {{"a.TXT", ".txt"}, {"CMakeLists.txt", ".txt"}, {"b.tar.gz", ".tar.gz"}, {"Makefile", ""},
                {".bashrc", ""}, {"x.photo.JPG", ".photo.jpg"}};
    for (const auto& k : keys)
        EXPECT_EQ(TMFtpListView::TypeLookupKey(k.name), k.key) << k.name;
}

TEST_F(FtpListViewTest, FilterTests)
{
    struct Case {
        const char* name;
        std::function<void(TFileFilter&)> set;
        QStringList files;
    };
    const QList<TListedEngine::Entry> files = {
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
    engine.SetListing("/", {}, files);
    view.SetClient(&engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.FileFilter = TFileFilter();
        c.set(view.FileFilter);
        view.Populate();
        EXPECT_EQ(Column(0), c.files);
    }
}

TEST_F(FtpListViewTest, AgeFilterAsksTheHost)
{
    engine.SetListing("/", {}, {kFiles[0], kFiles[1]});
    view.SetClient(&engine);
    view.FileFilter.Active = view.FileFilter.ByAge = true;
    view.OnAgeTypeNeeded = [](const MFtpFileInfo& file) {
        return static_cast<TAgeType>(file.FileName == "readme.txt" ? 2 : 0);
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

TEST_F(FtpListViewTest, BadSizeInActiveFilterEndsTheRebuildWithAnError)
{
    engine.SetListing("/", {}, {{"odd", "-rw-r--r--", "01/01/2020 00:00:00", "many"}});
    view.SetClient(&engine);
    view.FileFilter.Active = view.FileFilter.BySize = true;
    view.FileFilter.SizeTo = 10;
    EXPECT_THROW(view.Populate(), EConvertError);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(view.Model()->RowCount(), 0);
}
