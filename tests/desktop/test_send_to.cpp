// "Send to" entries of the file managers, written into a temporary home: the files made,
// the generated commands run with sample selections against a stand-in that records its
// arguments, and the refusals that must leave every file as it was.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/SendToEntries.h"
#include "desktop/SendToInstaller.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/QtPrinters.h"

namespace {

// Every file below root with its content: the whole state a refused change must keep.
QMap<QString, QByteArray> Snapshot(const QString& root)
{
    // The map sorts by path, so two snapshots compare equal whatever order the directory iterator
    // returns. Only paths and contents are kept: a new empty folder or a changed mode does not
    // show.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, ReadAll(path));
    }
    return files;
}

// GLib's quoting of one file name, as Thunar puts the selection in place of %F.
QString GShellQuote(const QString& text)
{
    // Inside single quotes the shell treats everything but the quote itself literally. Each quote
    // therefore closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Each test installs into its own data and config homes below a scratch folder. The program
// registered there is a shell script that writes down its arguments, so a test can run a generated
// entry with Run() and compare what arrives with the profile and selection it passed in.
class SendToTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // The two homes are only named here, not created. The test for refused names relies on
        // that when it checks that neither exists afterwards.
        places = {scratch.path() + "/data", scratch.path() + "/config"};
        // The blank in the program's own name means that the generated commands must quote the
        // program too, not just the profile and the files.
        recorder = scratch.path() + "/bin/record args";
        record = scratch.path() + "/record";
        // The record appears whole (renamed into place): gio launch returns before the
        // program it starts has finished.
        WriteAll(recorder, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$SKIFFER_RECORD.part\" && mv \"$SKIFFER_RECORD.part\" \"$SKIFFER_RECORD\"\n");
        // The generated entries start the recorder as a program, which needs the execute bit.
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The folder adds a blank, double quotes and non-ASCII letters to every absolute path, so
        // even "plain.txt" needs correct quoting.
        selectionDir = scratch.path() + "/files/Übergröße \"x\"";
        QDir().mkpath(selectionDir);
    }

    QString MakeProfile(const QString& name)
    {
        const QString path = scratch.path() + "/profiles/" + name;
        WriteAll(path, "[HostInfo]\nHost=127.0.0.1\n");
        return path;
    }

    // Runs program with arguments in selectionDir; returns what the stand-in received.
    QStringList Run(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment = {})
    {
        // A record left from an earlier run would end the wait below at once and be taken for the
        // result of this one.
        QFile::remove(record);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The generated command passes its environment on, and this is how the recorder learns
        // where to write. The rest of the system environment is kept so that programs such as mv
        // and gio are found on the PATH.
        env.insert("SKIFFER_RECORD", record);
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        // Relative names in a selection refer to this folder, as they do when a file manager
        // starts a script in the folder it shows.
        process.setWorkingDirectory(selectionDir);
        process.start(program, arguments);
        // The checks here are EXPECT rather than ASSERT, because a fatal assertion cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(process.waitForFinished(20000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // The started program may have exited while the recorder is still running, so the file
        // itself is awaited, in steps of 50 ms for up to 20 seconds.
        for (int waited = 0; !QFileInfo::exists(record) && waited < 20000; waited += 50)
            QTest::qWait(50);
        QStringList received;
        // NUL is the one character that cannot occur inside an argument, so splitting there is
        // exact whatever the names contain.
        for (const QByteArray& part : ReadAll(record).split('\0'))
            received << QString::fromUtf8(part);
        // Each argument is followed by a NUL: "a\0b\0" splits into "a", "b" and an empty part,
        // which is dropped here.
        if (!received.isEmpty())
            received.removeLast();  // after the last terminator
        return received;
    }

    // DATA and CONFIG are placeholders for the two homes, so the test tables can name folders
    // before SetUp has chosen the real paths.
    QString ScriptPath(const char* folder, const QString& profile) const
    {
        return QString(folder).replace("DATA", places.dataHome).replace("CONFIG", places.configHome) + "/"
             + SendToEntryName(profile);
    }

    QTemporaryDir scratch;
    TSendToPlaces places;
    QString recorder;
    QString record;
    QString selectionDir;
};

// Names that must arrive unchanged: blanks, both quotes, shell and desktop-entry
// specials, a percent sign, non-ASCII letters.
const char* const kAwkwardNames[] = {
    "plain.txt", "with blank.txt", "it's \"quoted\".txt", "$HOME `id` \\ %F %% ;|&.txt",
    "Überweisung – März.pdf", "-n", "*",
};
// Both spellings of the extension occur, and the names carry quotes, a dollar sign, a percent
// sign, backticks and a backslash. The entry's file name is derived from them as well, not only
// the profile argument.
const char* const kProfileNames[] = {"Site.S2M", "My \"Site\" 'ø' $x%y `z`.S2M", "Ünïcödé \\ site.s2m"};

TEST_F(SendToTest, ScriptsPassProfileAndSelectionUnchanged)
{
    struct TScriptPlace {
        const char* folder;
        const char* variable;
    };
    // Each file manager passes the selection in a variable of its own name, so every script must
    // read the right one.
    const TScriptPlace scriptPlaces[] = {
        {"DATA/nautilus/scripts", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"},
        {"DATA/nemo/scripts", "NEMO_SCRIPT_SELECTED_FILE_PATHS"},
        {"CONFIG/caja/scripts", "CAJA_SCRIPT_SELECTED_FILE_PATHS"},
    };
    for (const char* profileName : kProfileNames) {
        const QString profile = MakeProfile(profileName);
        // Without a list of file managers the entry goes to all supported ones, so one call
        // creates the three scripts checked below.
        const TSendToResult result = InstallSendTo(profile, recorder, places);
        ASSERT_TRUE(result.ok) << result.errors.join("\n").toStdString();
        for (const auto& place : scriptPlaces) {
            SCOPED_TRACE(std::string(profileName) + " / " + place.folder);
            const QString script = ScriptPath(place.folder, profile);
            ASSERT_TRUE(QFileInfo(script).isFile());
            EXPECT_EQ(ModeOf(script), mode_t(0755));

            // The same selection is prepared in three forms: relative arguments, absolute
            // arguments and lines for the variable. All three must arrive as the absolute list,
            // preceded by the profile.
            QStringList relative, absolute;
            QString lines;
            for (const char* name : kAwkwardNames) {
                // Passed on as they are, "-n" could be read as an option and an unquoted "*" would
                // be expanded to the files of the folder.
                relative << QString::fromUtf8(name);
                absolute << selectionDir + "/" + QString::fromUtf8(name);
                lines += selectionDir + "/" + QString::fromUtf8(name) + "\n";
            }
            // The usual way: names relative to the folder shown, as arguments.
            EXPECT_EQ(Run(script, relative), QStringList{profile} + absolute);
            // Absolute arguments stay as they are; the variable is not used when arguments came.
            EXPECT_EQ(Run(script, absolute, {{place.variable, "/elsewhere/ignored\n"}}), QStringList{profile} + absolute);
            // Only the variable (one path per line, as the file managers set it).
            EXPECT_EQ(Run(script, {}, {{place.variable, lines}}), QStringList{profile} + absolute);
        }
    }
}

TEST_F(SendToTest, DolphinServiceMenuExecLineKeepsEveryName)
{
    for (const char* profileName : kProfileNames) {
        SCOPED_TRACE(profileName);
        const QString profile = MakeProfile(profileName);
        ASSERT_TRUE(InstallSendTo(profile, recorder, places).ok);
        const QString menu = places.dataHome + "/kio/servicemenus/" + ServiceMenuFileName(SendToEntryName(profile));
        const QByteArray content = ReadAll(menu);
        ASSERT_FALSE(content.isEmpty());
        EXPECT_EQ(ModeOf(menu), mode_t(0755));  // Dolphin ignores service menus that are not executable
        EXPECT_TRUE(content.contains("MimeType=all/allfiles;inode/directory;\n"));

        // GLib's desktop-entry parser reads the same Exec line independently of ours.
        QByteArray execLine;
        for (const QByteArray& line : content.split('\n'))
            if (line.startsWith("Exec="))
                execLine = line;
        const QString launcher = scratch.path() + "/launch.desktop";
        WriteAll(launcher, "[Desktop Entry]\nType=Application\nName=Test\n" + execLine + "\n");
        QStringList files;
        for (const char* name : kAwkwardNames)
            files << selectionDir + "/" + QString::fromUtf8(name);
        EXPECT_EQ(Run("gio", QStringList{"launch", launcher} + files), QStringList{profile} + files);
    }
}

TEST_F(SendToTest, ThunarCommandKeepsEveryName)
{
    for (const char* profileName : kProfileNames) {
        SCOPED_TRACE(profileName);
        const QString profile = MakeProfile(profileName);
        ASSERT_TRUE(InstallSendTo(profile, recorder, places).ok);
        QString error;
        const auto actions = [&] {
            QFile file(places.configHome + "/Thunar/uca.xml");
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            return QString::fromUtf8(file.readAll());
        }();
        // The command as Thunar holds it after reading the XML.
        const qsizetype start = actions.indexOf("<command>") + 9;
        QString command = actions.mid(start, actions.indexOf("</command>", start) - start);
        // The ampersand has to be decoded last. Done first, "&amp;lt;" would become "&lt;" and
        // then "<", where the command really contains the text "&lt;".
        command.replace("&apos;", "'").replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
        QStringList files;
        QString quotedFiles;
        for (const char* name : kAwkwardNames) {
            files << selectionDir + "/" + QString::fromUtf8(name);
            quotedFiles += GShellQuote(files.last()) + " ";
        }
        // Thunar's expansion: %F becomes the quoted selection, %% a percent sign.
        QString expanded;
        // The expansion is a single pass from left to right, so percent signs in the inserted file
        // names are not expanded again. "%%F" gives the text "%F", and a lone percent sign at the
        // very end is copied.
        for (qsizetype i = 0; i < command.size(); ++i) {
            if (command[i] == '%' && i + 1 < command.size()) {
                const QChar code = command[++i];
                expanded += code == 'F' ? quotedFiles : QString(code);
            } else {
                expanded += command[i];
            }
        }
        EXPECT_EQ(Run("/bin/sh", {"-c", expanded}), QStringList{profile} + files);
        // Leaves no action behind, or the next round would find this profile's command first.
        ASSERT_TRUE(UninstallSendTo(profile, places).ok);
    }
}

// Folders go up with their trees: the entries that say which selections they take (Dolphin's
// MIME types, Thunar's kinds of file) take a folder as well as any file. The scripts' menus
// take every selection anyway.
TEST_F(SendToTest, DolphinAndThunarOfferTheEntryForFoldersToo)
{
    const QString profile = MakeProfile("Site.S2M");
    ASSERT_TRUE(InstallSendTo(profile, recorder, places).ok);

    QStringList mimeTypes;
    for (const QByteArray& line : ReadAll(places.dataHome + "/kio/servicemenus/" + ServiceMenuFileName(SendToEntryName(profile))).split('\n'))
        if (line.startsWith("MimeType="))
            mimeTypes = QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts);
    EXPECT_TRUE(mimeTypes.contains("all/allfiles")) << mimeTypes.join(';').toStdString();  // every file but folders
    EXPECT_TRUE(mimeTypes.contains("inode/directory")) << mimeTypes.join(';').toStdString();

    QStringList kinds;
    QXmlStreamReader xml(ReadAll(places.configHome + "/Thunar/uca.xml"));
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("actions") || xml.name() == QLatin1String("action"))
            continue;  // go into them
        kinds << xml.name().toString();
        xml.skipCurrentElement();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    for (const char* kind : {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
        EXPECT_TRUE(kinds.contains(kind)) << kind;
}

TEST_F(SendToTest, ThunarKeepsTheUsersOwnActionsByteForByte)
{
    // The file mixes CR LF line ends, a comment, an entity, an empty element and an action on a
    // single line. Reading it as XML and writing it out anew would change some of these, so the
    // edit has to work on the text itself.
    const QByteArray original =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- my actions -->\r\n<actions>\r\n"
        "<action>\r\n\t<icon>utilities-terminal</icon>\r\n\t<name>Open Terminal Here</name>\r\n"
        "\t<unique-id>1234-1</unique-id>\r\n\t<command>exo-open --working-directory %f</command>\r\n"
        "\t<description>Ünïcödé &amp; more</description>\r\n\t<patterns>*</patterns>\r\n\t<directories/>\r\n</action>\r\n"
        "<action><name>Compact</name><unique-id>5</unique-id><command>x %F</command></action>\r\n"
        "</actions>\r\n";
    const QString uca = places.configHome + "/Thunar/uca.xml";
    WriteAll(uca, original);
    // A mode other than the usual default shows, further down, that rewriting the file keeps its
    // permissions.
    QFile::setPermissions(uca, QFile::ReadOwner | QFile::WriteOwner);
    const QString first = MakeProfile("First.S2M");
    const QString second = MakeProfile("Second Site.S2M");

    ASSERT_TRUE(InstallSendTo(first, recorder, places, {"thunar"}).ok);
    ASSERT_TRUE(InstallSendTo(second, recorder, places, {"thunar"}).ok);
    ASSERT_TRUE(InstallSendTo(first, recorder, places, {"thunar"}).ok);  // replaces, no second copy
    const QByteArray both = ReadAll(uca);
    // Three installs for two profiles leave two marked actions. The prefix in unique-id is what
    // tells them from the user's own.
    EXPECT_EQ(both.count("<unique-id>skiffer-send-to:"), 2);
    EXPECT_EQ(both.count("<name>Send to First</name>"), 1);
    // Everything before the closing tag is unchanged, so the new actions stand after the user's.
    EXPECT_TRUE(both.startsWith(original.left(original.indexOf("</actions>"))));
    EXPECT_EQ(ModeOf(uca), mode_t(0600));

    ASSERT_TRUE(UninstallSendTo(second, places).ok);
    EXPECT_EQ(ReadAll(uca).count("skiffer-send-to:"), 1);
    // Without a profile, every entry made by this program goes. What remains must be the original
    // file to the byte, including the line ends around the removed actions.
    ASSERT_TRUE(UninstallSendTo(std::nullopt, places).ok);
    EXPECT_EQ(ReadAll(uca), original);
}

TEST_F(SendToTest, RefusedChangesLeaveEveryFileAsItWas)
{
    const QString profile = MakeProfile("Site.S2M");
    struct TCase {
        const char* what;
        std::function<void()> prepare;
        const char* expectedMessage;
    };
    // Each case puts one obstacle in the way of one file manager, while the others could be
    // served. The message is only a fragment of the full error text.
    const TCase cases[] = {
        {"a script of the same name made by someone else",
         [&] { WriteAll(places.dataHome + "/nemo/scripts/Send to Site", "#!/bin/sh\necho mine\n"); },
         "was not made by this program"},
        {"a Thunar action of the same name made by someone else",
         [&] {
             // The name collides, but the unique-id lacks this program's prefix, so the action
             // counts as someone else's and must not be replaced.
             WriteAll(places.configHome + "/Thunar/uca.xml",
                      "<actions><action><name>Send to Site</name><unique-id>7</unique-id></action></actions>");
         },
         "Thunar already has an action named 'Send to Site'"},
        {"a Thunar file that is not XML",
         [&] { WriteAll(places.configHome + "/Thunar/uca.xml", "<actions><action>"); },
         "cannot be read as Thunar's actions"},
        {"a scripts folder that cannot be created",
         [&] { WriteAll(places.configHome + "/caja", "a file where the folder should be"); },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the obstacle of the previous case, which would otherwise cause this refusal as
        // well.
        QDir(places.dataHome).removeRecursively();
        QDir(places.configHome).removeRecursively();
        // One entry of ours from before must survive the refused change too.
        ASSERT_TRUE(InstallSendTo(profile, recorder, places, {"nautilus"}).ok);
        c.prepare();
        // Taken after prepare(), so the obstacle itself belongs to the state that must be kept.
        const auto before = Snapshot(scratch.path());
        // This call covers all file managers, including those that would have accepted the entry.
        // An unchanged snapshot proves that every target is checked before the first one is
        // written.
        const TSendToResult result = InstallSendTo(profile, recorder, places);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.errors.join("\n").contains(c.expectedMessage)) << result.errors.join("\n").toStdString();
        EXPECT_EQ(Snapshot(scratch.path()), before);
    }
}

TEST_F(SendToTest, UninstallRemovesExactlyWhatWasMade)
{
    const QString site = MakeProfile("Site.S2M");
    const QString other = MakeProfile("Other.S2M");
    // Mentioning the marker in passing must not be enough for a script to count as made by this
    // program, and so to be deleted.
    WriteAll(places.dataHome + "/nautilus/scripts/My own script", "#!/bin/sh\n# skiffer-send-to-profile is mentioned only\n");
    WriteAll(places.dataHome + "/kio/servicemenus/foreign.desktop", "[Desktop Entry]\nType=Service\n");
    // Both profiles and the foreign files already exist at this point, so any later difference
    // comes from installing or uninstalling.
    const auto untouched = Snapshot(scratch.path());
    ASSERT_TRUE(InstallSendTo(site, recorder, places).ok);
    ASSERT_TRUE(InstallSendTo(other, recorder, places).ok);

    const TSendToResult first = UninstallSendTo(site, places);
    ASSERT_TRUE(first.ok);
    // One for each of the three scripts, one for the Dolphin service menu and one for the Thunar
    // action.
    EXPECT_EQ(first.done.size(), 5);
    for (const char* folder : {"DATA/nautilus/scripts", "DATA/nemo/scripts", "CONFIG/caja/scripts"}) {
        EXPECT_FALSE(QFileInfo::exists(ScriptPath(folder, site)));
        EXPECT_TRUE(QFileInfo::exists(ScriptPath(folder, other)));
    }
    ASSERT_TRUE(UninstallSendTo(std::nullopt, places).ok);
    auto after = Snapshot(scratch.path());
    // The file did not exist before the first install and may remain without actions afterwards.
    // Removing a key that is not in the map does nothing, so the comparison works either way.
    after.remove(places.configHome + "/Thunar/uca.xml");  // made for us, now without actions
    after.remove(record);
    EXPECT_EQ(after, untouched);
}

TEST_F(SendToTest, NamesThatCannotGoIntoAMenuAreRefused)
{
    // The profile file itself is valid; the refusal is about the entry name derived from it, which
    // would carry the line break into the menu.
    const QString profile = MakeProfile("Line\nbreak.S2M");
    const TSendToResult result = InstallSendTo(profile, recorder, places);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.errors.join("\n").contains("control characters"));
    EXPECT_FALSE(InstallSendTo(scratch.path() + "/missing.S2M", recorder, places).ok);
    EXPECT_FALSE(InstallSendTo(MakeProfile("x.S2M"), recorder, places, {"konqueror"}).ok);
    // None of the three refusals may create even the homes, so the name, the profile and the list
    // of file managers are checked before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(places.dataHome));
    EXPECT_FALSE(QFileInfo::exists(places.configHome));
}

TEST_F(SendToTest, CommandLineReportsAndExitsClearly)
{
    const QString profile = MakeProfile("Cli Site.S2M");
    struct TCase {
        QStringList arguments;
        int exitCode;
        const char* output;
    };
    // The rows share the same homes and depend on their order: the first adds the Nemo entry, the
    // second removes it and the third finds nothing left, which still counts as success. Wrong
    // usage exits with 2, a profile that does not exist with 1.
    const TCase cases[] = {
        {{"--install-send-to", profile, "--file-managers=nemo"}, 0, "added Nemo: "},
        {{"--uninstall-send-to", "--file-managers=nemo"}, 0, "removed Nemo: "},
        {{"--uninstall-send-to"}, 0, "No \"Send to\" entries"},
        {{"--install-send-to"}, 2, "needs exactly one profile"},
        {{"--install-send-to", scratch.path() + "/none.S2M"}, 1, "does not exist"},
        {{"--install-send-to", profile, "--colour=red"}, 2, "Unknown option 'colour'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // The program finds its folders through the XDG variables, which keeps this run away from
        // the user's real file manager settings.
        const TProgramRun run =
            RunCVSendFiles(c.arguments, {{"XDG_DATA_HOME", places.dataHome}, {"XDG_CONFIG_HOME", places.configHome}});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Both streams are joined, so the rows need not say whether a text is a report or an
        // error.
        const QString output = run.standardOutput + run.standardError;
        EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
    }
}

}  // namespace
