/*
 * Checks where the program keeps its folders and that the system locale yields usable date and
 * time formats. The fixture points SKIFFER_HOME below a fresh temporary directory, so each folder
 * test starts with no program folder. Constructing TGlobalApplication creates the folders or
 * throws EInOutError, while the free functions only name or test paths, except ForceFolder, which
 * creates one.
 */
#include "platform/FormatSettings.h"
#include "platform/ProgramFolders.h"
#include "support/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ProgramFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = qgetenv("SKIFFER_HOME");
        // The trailing slash is deliberate: ProgramFolder must return the path without it.
        qputenv("SKIFFER_HOME", (dir_.path() + "/prog/").toUtf8());
    }
    void TearDown() override { qputenv("SKIFFER_HOME", saved_); }
    QTemporaryDir dir_;
    QByteArray saved_;
};

TEST_F(ProgramFoldersTest, HomeNamesTheProgramFolderAndTheFoldersAreCreated)
{
    const QString prog = dir_.path() + "/prog";
    EXPECT_EQ(ProgramFolder(), prog);
    EXPECT_EQ(ProfilesFolder(), prog + "/Profiles");
    // Asking for the names above has created nothing, so the folders found later come from the
    // constructor.
    EXPECT_FALSE(FolderExists(prog + "/Temp"));
    TGlobalApplication app;
    EXPECT_EQ(app.Temp(), prog + "/Temp");
    EXPECT_EQ(app.Scripts(), prog + "/Scripts");
    EXPECT_EQ(app.Data(), prog + "/Data");
    for (const QString& folder : {app.Temp(), app.Scripts(), app.Data()})
        EXPECT_TRUE(FolderExists(folder)) << folder.toStdString();
    TGlobalApplication again;  // existing folders are fine
    EXPECT_TRUE(FolderExists(again.Data()));
}

TEST_F(ProgramFoldersTest, FolderExistsOnlyForFolders)
{
    QFile file(dir_.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(FolderExists(dir_.path()));
    EXPECT_FALSE(FolderExists(dir_.filePath("plain")));
    EXPECT_FALSE(FolderExists(dir_.filePath("missing")));
    EXPECT_FALSE(FolderExists(QString()));
}

TEST_F(ProgramFoldersTest, AFolderThatCannotBeCreatedIsAnInputOutputError)
{
    QFile file(dir_.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // No directory can be made beneath a regular file, so creation fails whatever rights the user
    // running the test has.
    qputenv("SKIFFER_HOME", dir_.filePath("plain").toUtf8());  // a file, not a folder
    EXPECT_THROW(TGlobalApplication(), EInOutError);
    EXPECT_THROW(ForceFolder(dir_.filePath("plain/sub")), EInOutError);
}

TEST(FormatSettingsTest, SystemLocaleGivesUsableFormatsWithoutTimeZone)
{
    const TFormatSettings settings = TFormatSettings::FromSystemLocale();
    EXPECT_FALSE(settings.ShortDateFormat.isEmpty());
    EXPECT_FALSE(settings.LongTimeFormat.isEmpty());
    // In a Qt time format an unquoted t stands for the time zone.
    EXPECT_FALSE(settings.LongTimeFormat.contains(u't'));
}

}  // namespace
