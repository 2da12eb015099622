// Folders among the arguments: which files of a tree are sent and in which order (links
// out of the tree, link loops, pipes and dangling links inside it), and whole trees
// uploaded by the batch mode to both real servers, compared file by file.
#include "session/SendSelection.h"
#include "tests/support/BatchFixture.h"

#include <QDirIterator>
#include <sys/stat.h>

namespace {

QStringList Arguments(const TFileSelection& selection)
{
    QStringList names;
    for (const TSendFile& file : selection.files)
        names << file.argument;
    return names;
}

TEST(FolderSelection, TreeOrderLinksAndRefusals)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString top = scratch.path() + "/top";
    WriteAll(top + "/b.txt", "b");
    WriteAll(top + "/a/z.txt", "z");
    WriteAll(top + "/a/deep/x.bin", "x");
    WriteAll(top + "/with blank #1 ü.txt", "u");
    QDir().mkpath(top + "/c");                                          // empty: made all the same
    WriteAll(scratch.path() + "/outside.txt", "o");
    ASSERT_TRUE(QFile::link(scratch.path() + "/outside.txt", top + "/out"));  // leaves the tree
    ASSERT_TRUE(QFile::link(top, top + "/a/up"));                            // a loop
    ASSERT_TRUE(QFile::link(top + "/b.txt", top + "/inlink"));               // stays inside: sent
    ASSERT_TRUE(QFile::link(top + "/gone", top + "/dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(top + "/pipe").constData(), 0600), 0);
    WriteAll(scratch.path() + "/single.txt", "s");

    const TFileSelection selection = SelectFilesToSend({scratch.path() + "/single.txt", top + "/"});
    EXPECT_EQ(Arguments(selection), (QStringList{scratch.path() + "/single.txt", "top/a/deep/x.bin", "top/a/z.txt",
                                                 "top/b.txt", "top/inlink", "top/with blank #1 ü.txt"}));
    EXPECT_EQ(selection.folders, (QStringList{"top", "top/a", "top/a/deep", "top/c"}));
    ASSERT_EQ(selection.files.size(), 6);
    EXPECT_EQ(selection.files[0].folder, "");
    EXPECT_EQ(selection.files[1].folder, "top/a/deep");
    EXPECT_EQ(selection.files[1].name, "x.bin");
    EXPECT_EQ(selection.files[4].path, top + "/inlink");
    QStringList refused;
    for (const TRefusedFile& file : selection.refused)
        refused << file.argument + ": " + file.reason;
    EXPECT_EQ(refused, (QStringList{"top/dangling: is a link to nothing", "top/pipe: is a named pipe, not a file"}));
    ASSERT_EQ(selection.notes.size(), 2) << selection.notes.join("\n").toStdString();
    // In the order of the walk: a folder's own entries before its subfolders'.
    EXPECT_TRUE(selection.notes[0].startsWith("top/out: skipped, a link to")) << selection.notes[0].toStdString();
    EXPECT_EQ(selection.notes[1], "top/a/up: skipped, a link back to a folder above it");
}

// Every file below `root`, by its path relative to it, with its content.
std::map<QString, QByteArray> TreeContents(const QString& root, QStringList* folders = nullptr)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (folders)
                *folders << relative;
        } else {
            files[relative] = ReadAll(path);
        }
    }
    if (folders)
        folders->sort();
    return files;
}

// A tree with blanks, "#" and UTF-8 in its names, an empty folder, a deep branch and a
// remote folder of the same name that exists already (it is used as it is, and the file
// already in it stays).
TEST_P(BatchModeTest, FolderTreeArrivesFileByFile)
{
    const QString tree = scratch.path() + "/Site #1";
    WriteAll(tree + "/index.html", "<html>home</html>\n");
    WriteAll(tree + "/img/ä photo.bin", RandomBytes(70000));
    WriteAll(tree + "/img/thumbs/t 1.bin", RandomBytes(3000));
    WriteAll(tree + "/docs/empty.txt", {});
    QString deep = tree + "/l1";
    for (int level = 2; level <= 12; ++level)
        deep += QStringLiteral("/l%1").arg(level);
    WriteAll(deep + "/bottom.txt", "deep down\n");
    QDir().mkpath(tree + "/empty folder");
    // On the server: the tree's own folder and "img" exist already, with a file of their own.
    QDir().mkpath(server.localPath("Site #1/img"));
    WriteAll(server.localPath("Site #1/img/kept.bin"), "kept");
    for (const QString& folder : {server.localPath("Site #1"), server.localPath("Site #1/img")})
        ::chmod(QFile::encodeName(folder).constData(), 0777);

    const TProgramRun run = RunCVSendFiles({"--batch", profile, tree});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("5 of 5 files stored.")) << run.standardError.toStdString();

    QStringList localFolders, remoteFolders;
    const auto local = TreeContents(tree, &localFolders);
    auto remote = TreeContents(server.localPath("Site #1"), &remoteFolders);
    EXPECT_EQ(remote["img/kept.bin"], "kept");
    remote.erase("img/kept.bin");
    EXPECT_EQ(remoteFolders, localFolders);
    ASSERT_EQ(remote.size(), local.size());
    for (const auto& [name, content] : local) {
        ASSERT_TRUE(remote.count(name)) << name.toStdString();
        EXPECT_TRUE(remote[name] == content) << name.toStdString();
    }
}

// A folder whose remote twin cannot be made: its files are reported by their path in
// the tree, the rest of the tree still goes.
TEST_P(BatchModeTest, FolderThatCannotBeMadeIsReportedByItsFiles)
{
    const QString tree = scratch.path() + "/tree";
    WriteAll(tree + "/blocked/inside.txt", "in");
    WriteAll(tree + "/fine/ok.txt", "ok");
    WriteAll(tree + "/top.txt", "top");
    // A file of the folder's name on the server: MKD and CWD both fail.
    QDir().mkpath(server.localPath("tree"));
    ::chmod(QFile::encodeName(server.localPath("tree")).constData(), 0777);
    WriteAll(server.localPath("tree/blocked"), "a file");

    const TProgramRun run = RunCVSendFiles({"--batch", profile, tree});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QString& log = run.standardError;
    EXPECT_TRUE(log.contains("2 of 3 files stored.")) << log.toStdString();
    EXPECT_TRUE(log.contains("not stored: tree/blocked/inside.txt: not sent: the remote folder 'tree/blocked' could not be"))
        << log.toStdString();
    EXPECT_EQ(Remote("tree/fine/ok.txt"), "ok");
    EXPECT_EQ(Remote("tree/top.txt"), "top");
    EXPECT_EQ(Remote("tree/blocked"), "a file");
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchModeTest, AllRealServers(), RealServerParamName);

}  // namespace
