// The Send-To window without a server: the Files page, the caption, the busy look and
// closing.
#include "window/uSendToSplash.h"
#include "window/uSentToMain.h"
#include "tests/support/DialogHelpers.h"
#include "window/WaitPanel.h"
#include "window/FtpListView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QLayout>
#include <QScrollBar>
#include <QTreeWidget>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <sys/stat.h>

namespace {

// Creates or truncates the file and fills it with size bytes of 'x'; a size of 0 leaves an empty
// file. The QFile closes as it goes out of scope, so the bytes are on disk when this returns. The
// ASSERT ends just this helper: after a failed open the calling test records the failure but
// carries on.
void WriteFile(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// The window once its show sequence has run (the caption is set at its end).
struct TShownWindow {
    explicit TShownWindow(const QStringList& arguments) : window(arguments)
    {
        window.show();
        // An EXPECT, because googletest's ASSERT macros return from the function and cannot be
        // used in a constructor. If the caption does not come in time, the failure is recorded and
        // the test body still runs.
        EXPECT_TRUE(WaitFor([this] { return window.windowTitle().startsWith("Send-To \""); }));
    }
    TfrmSentToMain window;
};

// One entry per log line. An empty log gives a list with one empty string, not an empty list, so
// callers filter for text instead of counting lines.
QStringList LogText(TfrmSentToMain& window)
{
    return Child<QPlainTextEdit>(&window, "MFtpMessenger1")->toPlainText().split('\n');
}

// Reads the top-level rows alone, in the order shown; children of a row would not be included.
QStringList RowTexts(QTreeWidget* view, int column)
{
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        texts.append(view->topLevelItem(i)->text(column));
    return texts;
}

}  // namespace

TEST(SentToMainFiles, RowsInArgumentOrderWithTheFilesOfFolderTreesByTheirPath)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    WriteFile(folder + "plain.txt", 1234);
    WriteFile(folder + "with blanks in name.dat", 5);
    WriteFile(folder + "empty.bin", 0);
    WriteFile(folder + "readonly.txt", 777);
    WriteFile(folder + "back\\slash.txt", 3);
    WriteFile(folder + "c:colon.txt", 4);
    QFile::setPermissions(folder + "readonly.txt", QFile::ReadOwner | QFile::ReadGroup);
    QDir(folder).mkpath("subfolder/deeper");
    WriteFile(folder + "subfolder/inner.txt", 6);
    WriteFile(folder + "subfolder/deeper/leaf.bin", 7);
    // Makes both levels at once: "trailing", which gets a file below, and "empty", which stays
    // without one.
    QDir(folder).mkpath("trailing/empty");
    WriteFile(folder + "trailing/x.dat", 2);
    // The first argument is the target and the second the link's own path. gone.txt is never
    // created, so this link leads nowhere, while the one below leads to a real file of 1,234
    // bytes.
    ASSERT_TRUE(QFile::link(folder + "gone.txt", folder + "dangling.txt"));
    ASSERT_TRUE(QFile::link(folder + "plain.txt", folder + "link.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "pipe").constData(), 0600), 0);

    struct Case {
        QString argument;  // empty: one more row of the folder argument above
        QString caption;   // empty: not sent; its row (after the files) and the log say why
        QString size;
        // The beginning of the reason: the row's text is compared with startsWith and the log line
        // by containment, so further words may follow it.
        QString why;
    };
    // The order matters: arguments are passed in this order and the rows of sent files are
    // expected in it. One argument can take several entries, as "subfolder" does with leaf.bin and
    // then inner.txt.
    const Case cases[] = {
        {folder + "plain.txt", "plain.txt", "1,234", {}},  // grouped as everywhere
        {folder + "missing.txt", {}, {}, "no such file"},
        // A folder is sent with its tree: its subfolders' files first.
        {folder + "subfolder", "subfolder/deeper/leaf.bin", "7", {}},
        {{}, "subfolder/inner.txt", "6", {}},
        {folder + "readonly.txt", "readonly.txt", "777", {}},  // its real size, not 0
        {folder + "empty.bin", "empty.bin", "0", {}},          // sent like any other
        {folder + "with blanks in name.dat", "with blanks in name.dat", "5", {}},
        {folder + "trailing/", "trailing/x.dat", "2", {}},  // the empty folder in it gets no row
        {folder + "dangling.txt", {}, {}, "is a link to nothing"},
        {folder + "link.txt", "link.txt", "1,234", {}},
        {folder + "pipe", {}, {}, "is a named pipe"},  // opening it would block the window
        {"/dev/null", {}, {}, "is a device"},
        {folder + "back\\slash.txt", "back\\slash.txt", "3", {}},  // "\" and ":" are no separators here
        {folder + "c:colon.txt", "c:colon.txt", "4", {}},
    };
    // The empty string stands in the profile's place, so that the first path after it is taken as
    // a file to send.
    QStringList arguments{"CVSendFiles", ""};
    QStringList expectedRows, expectedSent, refusedRows;
    for (const Case& c : cases) {
        if (!c.argument.isEmpty())
            arguments.append(c.argument);
        if (!c.caption.isEmpty()) {
            expectedRows.append(c.caption + " | " + c.size);
            // Captions are relative to the temporary folder, also for files inside a folder
            // argument, so prefixing it gives the full path: folder + "subfolder/inner.txt".
            expectedSent.append(folder + c.caption);
        } else if (!c.why.isEmpty()) {
            // A refused argument is shown as it was given, with an empty size column, hence
            // nothing after the bar.
            refusedRows.append(c.argument + " | ");
        }
    }
    // Refused rows go behind all sent ones whatever their place on the command line: missing.txt
    // is the second argument, but its row comes after the ten files.
    expectedRows += refusedRows;

    TShownWindow shown(arguments);
    QTreeWidget* files = Child<QTreeWidget>(&shown.window, "lvFiles");
    QStringList rows;
    for (int i = 0; i < files->topLevelItemCount(); ++i)
        rows.append(files->topLevelItem(i)->text(0) + " | " + files->topLevelItem(i)->text(1));
    EXPECT_EQ(rows, expectedRows);
    // A refused argument's row says why.
    for (int i = int(expectedRows.size() - refusedRows.size()); i < files->topLevelItemCount(); ++i) {
        // With 14 expected rows, 4 of them refused, the loop starts at index 10, the first refused
        // row.
        const QString argument = files->topLevelItem(i)->text(0);
        const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return c.argument == argument; });
        // Fatal, because the next check dereferences the iterator; a row whose text matches no
        // argument would leave it at the end of the table.
        ASSERT_NE(c, std::end(cases)) << argument.toStdString();
        EXPECT_TRUE(files->topLevelItem(i)->text(2).startsWith(c->why)) << files->topLevelItem(i)->text(2).toStdString();
        // Cut at the column's edge, the argument and the reason are whole in their tips.
        EXPECT_EQ(files->topLevelItem(i)->toolTip(0), argument);
        EXPECT_EQ(files->topLevelItem(i)->toolTip(2), files->topLevelItem(i)->text(2));
    }
    // Sent files fill the first rows in the same order as expectedSent, so one index serves both.
    // The row shows the short caption and its tip the full path.
    for (int i = 0; i < int(expectedSent.size()); ++i)
        EXPECT_EQ(files->topLevelItem(i)->toolTip(0), expectedSent[i]);
    EXPECT_EQ(shown.window.FilesToSend(), expectedSent);
    QStringList names;
    for (const TSendFile& file : shown.window.Session()->Files())
        names.append(file.name);
    // The names held by the session must keep both characters too, not just the captions in the
    // view.
    EXPECT_TRUE(names.contains("back\\slash.txt") && names.contains("c:colon.txt")) << names.join(", ").toStdString();
    const QStringList log = LogText(shown.window);
    for (const Case& c : cases) {
        if (c.why.isEmpty())
            continue;
        SCOPED_TRACE(c.argument.toStdString());
        // Exactly one line for each refusal: neither left out nor logged twice. The entry with an
        // empty argument never gets here, since its reason is empty as well.
        EXPECT_EQ(log.filter(c.argument + ": " + c.why).size(), 1) << log.join("\n").toStdString();
    }
}

TEST(SentToMainFiles, BigFileSizeIsNotCapped)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/sparse.img";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 5,000,000,000 is above 4,294,967,295, the most an unsigned 32-bit number holds, so a size
    // cut to 32 bits anywhere on the way would show up here.
    ASSERT_TRUE(file.resize(5'000'000'000LL));  // sparse: no disk space needed
    file.close();

    TShownWindow shown({"CVSendFiles", "", path});
    auto* files = Child<QTreeWidget>(&shown.window, "lvFiles");
    EXPECT_EQ(RowTexts(files, 1), QStringList{"5,000,000,000"});
    // Shown whole, not cut to "5,000,0...".
    EXPECT_GE(files->columnWidth(1), files->fontMetrics().horizontalAdvance("5,000,000,000"));
}

TEST(SentToMainFiles, CaptionComesFromProfileName)
{
    // Without a profile there is nothing to log in to: the folder bar, the summary line
    // and the log say so at once (no endless "Logging in..."), Start does nothing, and
    // the exit status is 2 for a command line without a profile, 1 for a missing one.
    struct Case {
        QStringList arguments;
        QString caption;
        QString problem;
        int exitStatus;
    };
    const QString usage = "no site profile was given (usage: CVSendFiles PROFILE.S2M [FILE...])";
    // The caption is the file name without its folder and ".S2M". A name that is nothing but the
    // extension, or that lacks it like "abc", leaves the quotes empty, though the message still
    // gives the whole path.
    const Case cases[] = {
        {{"CVSendFiles"}, "Send-To \"\"", usage, 2},
        {{"CVSendFiles", "", "/tmp/a.txt"}, "Send-To \"\"", usage, 2},
        {{"CVSendFiles", "/no/such/folder/My Site.S2M"}, "Send-To \"My Site\"",
         "there is no profile '/no/such/folder/My Site.S2M'", 1},
        {{"CVSendFiles", "/no/such/folder/x.S2M"}, "Send-To \"x\"", "there is no profile '/no/such/folder/x.S2M'", 1},
        {{"CVSendFiles", "/no/such/folder/.S2M"}, "Send-To \"\"", "there is no profile '/no/such/folder/.S2M'", 1},
        {{"CVSendFiles", "/no/such/folder/abc"}, "Send-To \"\"", "there is no profile '/no/such/folder/abc'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        TShownWindow shown(c.arguments);
        EXPECT_EQ(shown.window.windowTitle(), c.caption);
        // The folder bar puts a blank before its text; the summary line below has none.
        EXPECT_EQ(Child<QLabel>(&shown.window, "pnlDirectory")->text(), " " + c.problem);
        EXPECT_EQ(Child<QLabel>(&shown.window, "lblRunProgress")->text(), c.problem);
        EXPECT_EQ(LogText(shown.window).filter("ERROR:      " + c.problem).size(), 1);
        EXPECT_FALSE(shown.window.IsBusyShown());
        EXPECT_FALSE(Child<QPushButton>(&shown.window, "btnStart")->isEnabled());
        EXPECT_EQ(shown.window.ExitStatus(), c.exitStatus);
    }
}

TEST(SentToMainFiles, NoArgumentsGiveEmptyFilesPage)
{
    TShownWindow shown({"CVSendFiles"});
    EXPECT_EQ(Child<QTreeWidget>(&shown.window, "lvFiles")->topLevelItemCount(), 0);
    EXPECT_TRUE(shown.window.FilesToSend().isEmpty());
}

TEST(SentToMainFiles, BusyAndReadyLook)
{
    // Built directly and never shown, so the show sequence does not run and the busy state comes
    // from the calls below alone.
    TfrmSentToMain window({"CVSendFiles"});
    window.ShowBusy();
    EXPECT_TRUE(window.IsBusyShown());
    EXPECT_EQ(Child<TMFtpListView>(&window, "FTPListView")->palette().color(QPalette::Base), QColor(229, 229, 229));
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt keeps override cursors on a stack. Were a second one pushed here, the single ShowReady
    // would pop one and leave the wait cursor in place.
    window.ShowBusy();
    window.ShowReady();
    EXPECT_FALSE(window.IsBusyShown());
    EXPECT_EQ(Child<TMFtpListView>(&window, "FTPListView")->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // two busy calls, one ready call
}

TEST(SentToMainFiles, CancelAndEscapeCloseAtOnceWhenIdle)
{
    for (const bool byEscape : {false, true}) {
        TShownWindow shown({"CVSendFiles"});
        QSignalSpy closed(&shown.window, &TfrmSentToMain::Closed);
        if (byEscape)
            QTest::keyClick(&shown.window, Qt::Key_Escape);
        else
            Child<QPushButton>(&shown.window, "btnClose")->click();
        // Checked without waiting for the signal, so an idle window has to close within the click
        // or key press itself.
        EXPECT_EQ(closed.count(), 1);
        EXPECT_FALSE(shown.window.isVisible());
    }
}

TEST(SentToMainFiles, QuitTimerClosesWindowHalfASecondLater)
{
    TShownWindow shown({"CVSendFiles"});
    QSignalSpy closed(&shown.window, &TfrmSentToMain::Closed);
    // Pins the delay itself; the wait below allows 2,000 ms, four times as long, and would not
    // notice a somewhat slower timer.
    EXPECT_EQ(shown.window.timQuit.interval(), 500);
    shown.window.timQuit.start();
    ASSERT_TRUE(closed.wait(2000));
    // The timer must not stay running after it has closed the window, or it would fire again every
    // half second.
    EXPECT_FALSE(shown.window.timQuit.isActive());
}

TEST(SendToSplash, ShowsUntilHiddenOnce)
{
    ShowSplash();
    ASSERT_NE(SplashWindow(), nullptr);
    EXPECT_TRUE(SplashShowing);
    EXPECT_TRUE(SplashWindow()->isVisible());
    EXPECT_TRUE(SplashWindow()->rwBusy->Active());
    // Taken before hiding, because SplashWindow() gives null afterwards. The QPointer turns null
    // when the object is deleted, which shows that the splash is destroyed and not just out of
    // sight.
    QPointer<TfrmSendToSplash> splash = SplashWindow();
    HideSplash();
    EXPECT_FALSE(SplashShowing);
    EXPECT_EQ(SplashWindow(), nullptr);
    HideSplash();  // a second call does nothing
    // Deletion may need a turn of the event loop, so this gives it time; the check after it
    // decides the result.
    WaitFor([&] { return splash.isNull(); });
    EXPECT_TRUE(splash.isNull());
}

// A larger window goes to what the user reads: the names in the folder view, the progress
// bar and the log; the log scrolls sideways only for a line wider than itself.
TEST(SentToMainFiles, WindowGrowsIntoTheNamesTheProgressAndTheLog)
{
    TShownWindow shown({"CVSendFiles", ""});
    TfrmSentToMain& window = shown.window;
    auto* view = Child<TMFtpListView>(&window, "FTPListView");
    auto* bar = Child<QWidget>(&window, "pbFile");
    auto* log = Child<QPlainTextEdit>(&window, "MFtpMessenger1");
    auto* pages = Child<QWidget>(&window, "PageControl1");
    struct TLook {
        int name, bar, logHeight, pagesHeight;
    };
    // Resizes, waits until the window has that size, then forces the pending layout and handles
    // the events it causes, so that the widths and heights read at the end belong to the new size.
    const auto lookAt = [&](int width, int height) {
        window.resize(width, height);
        EXPECT_TRUE(WaitFor([&] { return window.size() == QSize(width, height); }));
        QApplication::processEvents();
        window.layout()->activate();
        QApplication::processEvents();
        return TLook{view->columnWidth(0), bar->width(), log->height(), pages->height()};
    };
    const TLook small = lookAt(720, 540);
    const TLook large = lookAt(1280, 900);
    // The window gains 560 pixels in width and 360 in height. At least 500 must reach the name
    // column and also the progress bar, which sit in different rows, and at least 300 the log,
    // while the pages keep their height.
    EXPECT_GE(large.name - small.name, 500) << small.name << " -> " << large.name;
    EXPECT_GE(large.bar - small.bar, 500) << small.bar << " -> " << large.bar;
    EXPECT_GE(large.logHeight - small.logHeight, 300) << small.logHeight << " -> " << large.logHeight;
    EXPECT_EQ(large.pagesHeight, small.pagesHeight);
    // The columns fill the view, no more.
    int columns = 0;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        columns += view->columnWidth(column);
    EXPECT_EQ(columns, view->viewport()->width());

    EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
    // A single word with no place to break. The window is now 1,280 pixels wide, so 400 characters
    // overflow the log once each takes more than about 3.2 pixels.
    log->appendPlainText(QString(400, u'x'));
    EXPECT_TRUE(WaitFor([&] { return log->horizontalScrollBar()->isVisible(); }));
}
