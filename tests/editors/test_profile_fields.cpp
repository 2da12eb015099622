// Site profiles written by the profile editor: what is written reads back unchanged,
// everything else in the file stays as it was, the file is private and never half
// written, and the editor window and the options for scripts write the same profile.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QSet>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "editors/ProfileEditorDialog.h"
#include "editors/ProfileFields.h"
#include "platform/IniFile.h"
#include "support/ConnectionSettings.h"
#include "support/Scrambler.h"
#include "ftp/FtpSiteProfile.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/QtPrinters.h"

// Stands outside the unnamed namespace, beside the type it prints, because GoogleTest finds
// PrintTo through the argument's namespace. Both optional fields stay readable in a failure: a
// password without a value prints as "(kept)", and OverridePassive prints -1 when unset, apart
// from 0 and 1.
void PrintTo(const TProfileFields& f, std::ostream* out)
{
    *out << "{Host=" << f.Host.toStdString() << " Port=" << f.Port << " User=" << f.Username.toStdString()
         << " Password=" << (f.Password ? f.Password->toStdString() : "(kept)") << " Dir=" << f.DefaultDirectory.toStdString()
         << " Type=" << f.ServerType << " Overrides=" << f.ActiveOverrides << " Proxy=" << f.OverrideProxy
         << " Passive=" << (f.OverridePassive ? int(*f.OverridePassive) : -1) << " Keep=" << f.OverrideKeep
         << " Encoding=" << f.Encoding.toStdString() << " List=" << int(f.ListCommand) << " KeepTimes=" << f.KeepTimes
         << " Verify=" << int(f.Verify) << " Protocol=" << int(f.Protocol) << " KeyFile=" << f.KeyFile.toStdString() << "}";
}

namespace {

TProfileFields Sample(const char* host)
{
    TProfileFields fields;
    fields.Host = host;
    return fields;
}

// Values that must survive writing and reading: defaults, every field set, texts with
// the INI format's own characters, non-ASCII letters, the ends of the ranges.
const std::vector<TProfileFields>& RoundTripCases()
{
    // The lambda runs once, on the first call, and the tests then share the finished list by const
    // reference. A new case must be one that WriteProfileFields accepts, and its Password must
    // hold a value, since the tests dereference it.
    static const std::vector<TProfileFields> cases = [] {
        std::vector<TProfileFields> list;
        list.push_back(Sample("ftp.example.org"));
        TProfileFields full = Sample("192.0.2.10");
        // The highest port; passiveOn below takes the lowest, 1.
        full.Port = 65535;
        // This text goes into the file unscrambled, so the reader has to split the line at its
        // first '=' and must not take ';' or '[' inside a value as a comment or a section.
        full.Username = "user=name;with [brackets]";
        // Blanks at both ends are allowed here because the password is stored as hex digits. The
        // same blanks in the folder are refused, as RefusedValuesLeaveTheFileUntouched shows.
        full.Password = " pass = word ; \"quoted\" # ";
        full.DefaultDirectory = "/pub/in coming/ünïcödé";
        full.ServerType = LastServerType;
        full.ActiveOverrides = true;
        full.OverrideProxy = true;
        // An explicit false is not the same as no value: false writes the key, while an empty
        // optional leaves it out and lets the general settings decide.
        full.OverridePassive = false;
        full.OverrideKeep = false;
        full.Encoding = "windows-1252";
        full.ListCommand = TProfileListCommand::Mlsd;
        full.KeepTimes = true;
        full.Verify = TProfileVerify::Hash;
        list.push_back(full);
        TProfileFields passiveOn = Sample("host");
        passiveOn.Port = 1;
        passiveOn.OverridePassive = true;
        passiveOn.Username = "Jürgen Ñandú";
        // Cyrillic and Chinese letters together fit no single 8-bit code page, so this passes only
        // if scrambling carries full Unicode.
        passiveOn.Password = "Пароль-密码";
        passiveOn.Encoding = "Shift_JIS";
        passiveOn.ListCommand = TProfileListCommand::List;
        passiveOn.Verify = TProfileVerify::None;
        list.push_back(passiveOn);
        // SFTP: the port left to ssh (no Port key), or one of its own; the one key ssh uses.
        TProfileFields sftp = Sample("alias-of-ssh-config");
        sftp.Protocol = TProtocol::Sftp;
        // 0 stands for "no port named". It is valid with SFTP only: the same value in an FTP
        // profile is refused.
        sftp.Port = 0;
        sftp.KeyFile = "/home/u/.ssh/id ed25519";
        list.push_back(sftp);
        TProfileFields sftpPort = Sample("sftp.example.org");
        sftpPort.Protocol = TProtocol::Sftp;
        sftpPort.Port = 2222;
        sftpPort.Username = "deploy";
        list.push_back(sftpPort);
        TProfileFields longPassword = Sample("h");
        // Gives one very long line of hex digits, to catch a length limit or a wrapped value in
        // the writer or the reader.
        longPassword.Password = QString(300, QLatin1Char('x'));
        list.push_back(longPassword);
        return list;
    }();
    return cases;
}

// GoogleTest builds a new fixture object for each test, so each one starts in an empty folder of
// its own, which QTemporaryDir removes again at the end.
class ProfileFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }
    QString PathOf(const QString& name) const { return scratch.path() + "/" + name; }
    QStringList FolderContents() const
    {
        // Hidden entries are listed too, so that a temporary file left behind under a dot name
        // would be noticed. The sorting gives the fixed order that the expected lists rely on.
        QStringList names = QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QTemporaryDir scratch;
};

// Reads each written file back twice: through ReadProfileFields, the editor's own reader, and key
// by key through TIniFile. A mistake that the editor's writer and reader share would cancel out in
// the first check but show in the second.
TEST_F(ProfileFieldsTest, WrittenFieldsReadBackUnchanged)
{
    for (const TProfileFields& fields : RoundTripCases()) {
        SCOPED_TRACE(fields.Host.toStdString());
        const QString path = PathOf("Round trip.S2M");
        // Starts without a file, so that no key of the previous case can be read by mistake and
        // the mode checked below is that of a newly created file.
        QFile::remove(path);
        QString error;
        ASSERT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
        EXPECT_EQ(ReadProfileFields(path), fields);
        // The keys as the profile reader reads them, independently of ReadProfileFields.
        const TIniFile ini(path);
        // Section and key are spelled in another case than the writer uses, because lookups must
        // ignore case.
        EXPECT_EQ(ini.ReadString("hostinfo", "HOST", {}), fields.Host);
        // The default of 0 lets one comparison cover both kinds: a missing key reads as 0, which
        // is just what an SFTP profile without a port holds.
        EXPECT_EQ(ini.ReadInteger("HostInfo", "Port", 0), fields.Port);
        // The key is written for SFTP only, so an FTP profile gets no Protocol line.
        EXPECT_EQ(ini.ValueExists("HostInfo", "Protocol"), fields.Protocol == TProtocol::Sftp);
        EXPECT_EQ(ini.ReadString("HostInfo", "KeyFile", {}), fields.KeyFile);
        EXPECT_EQ(UnscrambleFromHex(ini.ReadString("HostInfo", "Password", {}), "q.morvenz"), *fields.Password);
        // The pattern ends in '*' and not '+', so an empty stored value passes as well. Lower-case
        // digits would fail.
        EXPECT_TRUE(ini.ReadString("HostInfo", "Password", {}).contains(QRegularExpression("^[0-9A-F]*$")));
        EXPECT_EQ(ini.ValueExists("HostInfo", "OverridePassive"), fields.OverridePassive.has_value());
        // Readable and writable by the owner alone, since the password in the file is scrambled
        // but can be turned back.
        EXPECT_EQ(ModeOf(path), mode_t(0600));
    }
}

// Follows the written values one stage further than the test above: ReadSiteProfile turns the file
// into a TSiteProfile, and ApplySiteProfile hands that to the engine, where the effective values
// are checked.
TEST_F(ProfileFieldsTest, TheSiteProfileReaderGetsWhatWasWritten)
{
    // Both general values are tried because a site may fall back to them. With only one, a
    // fallback to a fixed constant could pass by luck.
    for (const bool settingsPassive : {true, false}) {
        TConnectionSettings settings;
        settings.Passive = settingsPassive;
        for (const TProfileFields& fields : RoundTripCases()) {
            SCOPED_TRACE(fields.Host.toStdString());
            const QString path = PathOf("Reader.S2M");
            QFile::remove(path);
            QString error;
            ASSERT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
            const TSiteProfile read = ReadSiteProfile(path);
            EXPECT_EQ(read.Host, fields.Host);
            EXPECT_EQ(read.PortNamed, fields.Port != 0);
            // Without a named port there is no value from the file to compare with, so read.Port
            // is checked only when PortNamed is set.
            if (read.PortNamed)
                EXPECT_EQ(read.Port, fields.Port);
            EXPECT_EQ(read.Protocol, fields.Protocol);
            EXPECT_EQ(read.KeyFile, fields.KeyFile);
            EXPECT_EQ(read.Username, fields.Username);
            EXPECT_EQ(read.DefaultDirectory, fields.DefaultDirectory);
            EXPECT_EQ(read.ServerType, fields.ServerType);
            EXPECT_EQ(read.ActiveOverrides, fields.ActiveOverrides);
            EXPECT_EQ(read.OverrideProxy, fields.OverrideProxy);
            EXPECT_EQ(read.OverridePassive, fields.OverridePassive);
            EXPECT_EQ(read.OverrideKeep, fields.OverrideKeep);
            EXPECT_EQ(read.Encoding, fields.Encoding);
            EXPECT_EQ(read.ListCommand, fields.ListCommand);
            EXPECT_EQ(read.KeepTimes, fields.KeepTimes);
            EXPECT_EQ(read.Verify, fields.Verify);

            TMFtp engine;
            // Starts from true so that a change can be seen: the full case (overrides on,
            // OverrideKeep false) must turn it off, and a site with its overrides off must leave
            // it as it is.
            engine.SetKeepOpen(true);
            QString defaultDirectory;
            ApplySiteProfile(read, settings, engine, defaultDirectory);
            // The site's own settings count only while they are switched on.
            const bool active = fields.ActiveOverrides;
            // Example: the full case is active with OverridePassive false, so the engine gets
            // false in both rounds, even when the settings say true. A site whose overrides are
            // off follows the settings whatever value it carries itself.
            EXPECT_EQ(engine.Passive(), active ? fields.OverridePassive.value_or(settingsPassive) : settingsPassive);
            EXPECT_EQ(engine.KeepOpen(), !active || fields.OverrideKeep);
            EXPECT_EQ(engine.Server(), fields.Host);
            EXPECT_EQ(engine.Password(), *fields.Password);
            EXPECT_EQ(engine.Username(), fields.Username);
            EXPECT_EQ(defaultDirectory, fields.DefaultDirectory);
            EXPECT_EQ(engine.NameEncoding(), fields.Encoding);
            EXPECT_EQ(engine.ListCommand(), EngineListCommand(fields.ListCommand));
            EXPECT_EQ(engine.KeepTimes(), fields.KeepTimes);
            EXPECT_EQ(engine.Verify(), EngineVerify(fields.Verify));
        }
    }
}

// Compares the whole file byte by byte after one field was changed, so line ends, comments, order
// and foreign keys are all covered.
TEST_F(ProfileFieldsTest, EverythingElseInTheFileStaysAsItWas)
{
    const QString path = PathOf("Kept.S2M");
    // Holds the traps for the writer: a Host key in another section, the right section in lower
    // case, a key given twice, a second copy of the section, and CRLF line ends.
    const QByteArray original =
        "; written by the suite\r\n"
        "[General]\r\nHost=not this one\r\n\r\n"
        "[hostinfo]\r\nhost = old.example.org\r\nDefaultFolder=C:\\Uploads\r\nEIP=1\r\nUnknownKey=kept\r\n"
        "Password=ZZ\r\nHOST=second copy, ignored by the reader\r\n\r\n"
        "[HostInfo]\r\nPort=99\r\n"
        "[Other]\r\nX=1\r\n";
    WriteAll(path, original);
    // Opens the file to group and others on purpose, so that the mode check at the end proves that
    // saving over an existing file makes it private.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    QString warning;
    TProfileFields fields = ReadProfileFields(path, &warning);
    EXPECT_EQ(fields.Host, "old.example.org");
    // An empty optional means "not readable, leave the stored line alone". An empty string would
    // be a real value and replace it.
    EXPECT_FALSE(fields.Password.has_value());  // "ZZ" is no hex: kept as it is
    EXPECT_TRUE(warning.contains("'$ZZ' is not a valid integer value")) << warning.toStdString();
    fields.Host = "new.example.org";
    QString error;
    ASSERT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();

    // The first Host line is replaced in place and its second copy goes. Keys that were missing
    // are added at the end of the first [hostinfo], before the blank line. Port becomes 21, the
    // default, because the 99 stands in the second [HostInfo], which is neither read nor changed.
    // OverridePassive, Protocol and KeyFile do not appear, as they are written only when they hold
    // something other than the default.
    const QByteArray expected =
        "; written by the suite\r\n"
        "[General]\r\nHost=not this one\r\n\r\n"
        "[hostinfo]\r\nHost=new.example.org\r\nDefaultFolder=C:\\Uploads\r\nEIP=1\r\nUnknownKey=kept\r\n"
        "Password=ZZ\r\nDefaultDirectory=\r\nPort=21\r\nUsername=\r\nServerType=0\r\nActiveOverrides=0\r\n"
        "OverrideProxy=0\r\nOverrideKeep=1\r\nEncoding=UTF-8\r\nListCommand=Auto\r\nKeepTimes=0\r\nVerify=Size\r\n\r\n"
        "[HostInfo]\r\nPort=99\r\n"
        "[Other]\r\nX=1\r\n";
    EXPECT_EQ(ReadAll(path).toStdString(), expected.toStdString());
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    // Nothing but the profile may remain, so neither a temporary file nor a backup copy.
    EXPECT_EQ(FolderContents(), QStringList{"Kept.S2M"});
}

TEST_F(ProfileFieldsTest, RefusedValuesLeaveTheFileUntouched)
{
    const QString path = PathOf("Untouched.S2M");
    const QByteArray original = "[HostInfo]\nHost=keep.example.org\n";
    WriteAll(path, original);
    struct TCase {
        const char* what;
        std::function<void(TProfileFields&)> change;
        const char* message;
    };
    // Each change starts from fields just read from a valid file, so exactly one value is wrong
    // and the message can only be about that one. The line breaks matter most: written as they
    // are, "a\nHost=evil" would become a second line with a key of its own. Port 0 is refused here
    // because the profile is an FTP one.
    const TCase cases[] = {
        {"no host", [](TProfileFields& f) { f.Host.clear(); }, "the host is missing"},
        {"line break in the user name", [](TProfileFields& f) { f.Username = "a\nHost=evil"; }, "control characters"},
        {"blank at the end of the folder", [](TProfileFields& f) { f.DefaultDirectory = "/pub "; }, "begin or end with a blank"},
        {"port 0", [](TProfileFields& f) { f.Port = 0; }, "from 1 to 65535"},
        {"server type 25", [](TProfileFields& f) { f.ServerType = 25; }, "from 0 to 24"},
        {"unknown encoding", [](TProfileFields& f) { f.Encoding = "klingon-8"; }, "the encoding 'klingon-8' is not known"},
        {"line break in the encoding", [](TProfileFields& f) { f.Encoding = "UTF-8\nHost=evil"; }, "control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TProfileFields fields = ReadProfileFields(path);
        c.change(fields);
        QString error;
        EXPECT_FALSE(WriteProfileFields(path, fields, &error));
        EXPECT_TRUE(error.contains(c.message)) << error.toStdString();
        // Checked after each case, since the values must be tested before the file is opened for
        // writing.
        EXPECT_EQ(ReadAll(path), original);
    }
    // A folder that cannot be written: no file, no temporary file.
    WriteAll(PathOf("not a folder"), "x");
    QString error;
    // The parent in this path is a plain file, so creating anything below it fails for every user.
    // Taking away write permission would not stop root.
    EXPECT_FALSE(WriteProfileFields(PathOf("not a folder/Site.S2M"), Sample("h"), &error));
    EXPECT_FALSE(error.isEmpty());
    // Upper-case letters sort before lower-case ones, hence "Untouched.S2M" comes first.
    EXPECT_EQ(FolderContents(), (QStringList{"Untouched.S2M", "not a folder"}));
}

// Closes the message box the editor shows for refused values.
void AnswerNextMessageBox()
{
    // Must be called before the click that opens the box. The box runs its own event loop and
    // blocks the test; the timer fires inside that loop and closes it. Started after the click, it
    // would never get its turn.
    QTimer::singleShot(0, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
}

TEST_F(ProfileFieldsTest, EditorWindowShowsAndSavesEveryField)
{
    for (const TProfileFields& fields : RoundTripCases()) {
        SCOPED_TRACE(fields.Host.toStdString());
        const QString path = PathOf("Window.S2M");
        QFile::remove(path);
        // The window is neither shown nor executed: click() also works on a hidden dialog, and
        // result() tells whether saving accepted it.
        TProfileEditorDialog dialog(path, fields, {});
        EXPECT_EQ(dialog.Fields(), fields);
        dialog.findChild<QDialogButtonBox*>("btnBox")->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(ReadProfileFields(path), fields);
    }

    // Typed values, a half-checked passive box, and a refused empty host that keeps the window open.
    const QString path = PathOf("Typed.S2M");
    // Default fields have no host, so the first save has to be refused. The same window is then
    // filled in and saved, which shows that a refusal leaves it usable.
    TProfileEditorDialog dialog(path, TProfileFields(), {});
    dialog.show();
    AnswerNextMessageBox();
    dialog.findChild<QDialogButtonBox*>("btnBox")->button(QDialogButtonBox::Save)->click();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(dialog.isVisible());
    // The blanks around the host, the encoding and the key file are dropped on saving, as the
    // expected values below show.
    dialog.findChild<QLineEdit*>("edtHost")->setText("  typed.example.org ");
    dialog.findChild<QSpinBox*>("spnPort")->setValue(2121);
    dialog.findChild<QComboBox*>("cbxServerType")->setCurrentIndex(2);
    dialog.findChild<QGroupBox*>("gbxOverrides")->setChecked(true);
    // The box has three states for an optional value: checked is true, unchecked is false, and
    // half-checked means the site has no value of its own.
    dialog.findChild<QCheckBox*>("cbxPassive")->setCheckState(Qt::Checked);
    dialog.findChild<QCheckBox*>("cbxProxy")->setChecked(true);
    dialog.findChild<QComboBox*>("cbxEncoding")->setEditText(" ISO-8859-2 ");
    dialog.findChild<QComboBox*>("cbxListCommand")->setCurrentIndex(2);
    dialog.findChild<QComboBox*>("cbxVerify")->setCurrentIndex(1);
    dialog.findChild<QCheckBox*>("cbxKeepTimes")->setChecked(true);
    // The key file is for SFTP only; the port follows the protocol while it is the usual one.
    QLineEdit* keyFile = dialog.findChild<QLineEdit*>("edtKeyFile");
    QComboBox* protocol = dialog.findChild<QComboBox*>("cbxProtocol");
    QSpinBox* port = dialog.findChild<QSpinBox*>("spnPort");
    EXPECT_FALSE(keyFile->isEnabled());
    // Index 0 is FTP and index 1 is SFTP. 2121 is the usual port of neither, so switching keeps
    // it.
    protocol->setCurrentIndex(1);
    EXPECT_TRUE(keyFile->isEnabled());
    EXPECT_EQ(port->value(), 2121);
    // From here the port is a usual one and follows the protocol: 21 stays 21 on the way to FTP,
    // becomes 0 with SFTP, and returns to 21 with FTP.
    port->setValue(21);
    protocol->setCurrentIndex(0);
    EXPECT_EQ(port->value(), 21);
    protocol->setCurrentIndex(1);
    EXPECT_EQ(port->value(), 0);
    // The spin box shows 0 as words, so the user does not take it for a real port number.
    EXPECT_TRUE(port->text().startsWith("ssh's")) << port->text().toStdString();
    protocol->setCurrentIndex(0);
    EXPECT_EQ(port->value(), 21);
    protocol->setCurrentIndex(1);
    keyFile->setText(" /keys/site ");
    // Typed after the last change of protocol, which has just set the port to 0.
    port->setValue(2121);
    dialog.findChild<QDialogButtonBox*>("btnBox")->button(QDialogButtonBox::Save)->click();
    TProfileFields expected = Sample("typed.example.org");
    expected.Protocol = TProtocol::Sftp;
    expected.KeyFile = "/keys/site";
    expected.Port = 2121;
    expected.ServerType = 2;
    expected.ActiveOverrides = true;
    expected.OverridePassive = true;
    expected.OverrideProxy = true;
    expected.Encoding = "ISO-8859-2";
    expected.ListCommand = TProfileListCommand::Mlsd;
    expected.Verify = TProfileVerify::Hash;
    expected.KeepTimes = true;
    EXPECT_EQ(ReadProfileFields(path), expected);
}

namespace {
// Kept outside the test because a Qt message handler is a plain function pointer and cannot
// capture local variables.
QStringList formWarnings;
void KeepFormWarnings(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // Other messages are dropped while the handler is installed, so it should stay in place only
    // briefly.
    if (text.contains("QFormLayout"))
        formWarnings << text;
}
}  // namespace

// Every field of the form sits on its own row beside the label that names it: a row given twice in
// the form's description puts the second field in the top-left corner without its label.
TEST_F(ProfileFieldsTest, EveryFieldSitsBesideItsOwnLabel)
{
    formWarnings.clear();
    // The constructor fills the form, so the handler must be in place before it runs. QFormLayout
    // reports a cell that is already taken only through such a warning. The previous handler comes
    // back before the first check.
    const QtMessageHandler previous = qInstallMessageHandler(KeepFormWarnings);
    TProfileEditorDialog dialog(PathOf("Form.S2M"), Sample("h"), {});
    qInstallMessageHandler(previous);
    EXPECT_EQ(formWarnings, QStringList());

    QFormLayout* form = dialog.findChild<QFormLayout*>("layoutFields");
    ASSERT_NE(form, nullptr);
    QSet<QWidget*> placedFields;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // Skips labels that name no field, and those whose field lies outside this layout.
        if (label->buddy() == nullptr || form->indexOf(label->buddy()) < 0)
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        // getWidgetPosition reports row -1 for a widget that is not in the layout, so a label
        // placed elsewhere fails the check for a row of at least 0.
        int labelRow = -1, fieldRow = -1;
        QFormLayout::ItemRole labelRole{}, fieldRole{};
        form->getWidgetPosition(label, &labelRow, &labelRole);
        form->getWidgetPosition(label->buddy(), &fieldRow, &fieldRole);
        EXPECT_EQ(labelRole, QFormLayout::LabelRole);
        EXPECT_EQ(fieldRole, QFormLayout::FieldRole);
        EXPECT_GE(labelRow, 0);
        EXPECT_EQ(fieldRow, labelRow);
        EXPECT_EQ(form->labelForField(label->buddy()), label);
        placedFields.insert(label->buddy());
    }
    // findChild gives null for an unknown name, and null is not in the set, so this also fails
    // when the field is missing from the window.
    EXPECT_TRUE(placedFields.contains(dialog.findChild<QSpinBox*>("spnConnections")));
    // Each field counted sits in the row of its own label, so no two share a row. Equal numbers
    // therefore mean that each row has a labelled field; two labels naming the same field would
    // count only once.
    EXPECT_EQ(placedFields.size(), form->rowCount());
}

TEST_F(ProfileFieldsTest, UnreadableStoredPasswordIsKeptUnlessRetyped)
{
    const QString path = PathOf("Odd.S2M");
    WriteAll(path, "[HostInfo]\nHost=h\nPassword=NOT-HEX\n");
    QString warning;
    // The stored text is not hex, so Password has no value here. Both windows below start from
    // these same fields.
    const TProfileFields fields = ReadProfileFields(path, &warning);
    {
        TProfileEditorDialog dialog(path, fields, warning);
        dialog.findChild<QDialogButtonBox*>("btnBox")->button(QDialogButtonBox::Save)->click();
        // The line breaks on both sides make this match the whole line, not just a part of a
        // longer value.
        EXPECT_TRUE(ReadAll(path).contains("\nPassword=NOT-HEX\n"));
    }
    TProfileEditorDialog dialog(path, fields, warning);
    QLineEdit* password = dialog.findChild<QLineEdit*>("edtPassword");
    password->setFocus();
    // Real key events make the line edit emit textEdited, which setText does not, so this counts
    // as typing by the user.
    QTest::keyClicks(password, "new");
    dialog.findChild<QDialogButtonBox*>("btnBox")->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(ReadProfileFields(path).Password, QString("new"));
}

TEST_F(ProfileFieldsTest, OptionsForScriptsWriteWithoutAWindow)
{
    // Blanks and both kinds of quotes in the name show that the path reaches the program as one
    // argument, unchanged.
    const QString path = PathOf("Script 'site' \"1\".S2M");
    struct TCase {
        QStringList arguments;
        // Sent to the program's standard input. The line end is not part of the password, but
        // blanks are: "pa ss\n" gives "pa ss".
        QByteArray input;
        int exitCode;
        // Left empty for a run that must not change the profile.
        std::function<void(TProfileFields&)> expect;  // the change to the profile, when written
    };
    // The cases run in this order on one file, each building on the one before, so moving one
    // changes what the later ones find. Exit code 0 means written, 2 that an option or its value
    // is not understood, 1 that a well-formed request could not be carried out. The port shows the
    // order at work: 2121 survives the switch to SFTP, a 21 given together with SFTP is kept, but
    // a 21 merely left over from FTP becomes 0 with SFTP and 21 again on the way back.
    const TCase cases[] = {
        {{"--new-profile", path, "--no-window", "--host=ftp.example.org", "--user=bob", "--password-stdin"}, "pa ss\n", 0,
         [](TProfileFields& f) { f.Host = "ftp.example.org"; f.Username = "bob"; f.Password = "pa ss"; }},
        {{"--new-profile", path, "--no-window", "--host=other"}, {}, 1, {}},  // exists already
        {{"--edit-profile", path, "--no-window", "--passive=off", "--port", "2121"}, {}, 0,
         [](TProfileFields& f) { f.OverridePassive = false; f.ActiveOverrides = true; f.Port = 2121; }},
        {{"--edit-profile", path, "--no-window", "--passive=default", "--overrides=off", "--server-type=23"}, {}, 0,
         [](TProfileFields& f) { f.OverridePassive.reset(); f.ActiveOverrides = false; f.ServerType = 23; }},
        {{"--edit-profile", path, "--no-window", "--keep-alive=sometimes"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--server-type=25"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--password-stdin"}, {}, 1, {}},  // input ends without a password
        {{"--edit-profile", path, "--no-window", "--no-password", "--proxy=on"}, {}, 0,
         [](TProfileFields& f) { f.Password = QString(); f.OverrideProxy = true; f.ActiveOverrides = true; }},
        {{"--edit-profile", path, "--no-window", "--encoding=windows-1252", "--list-command=MLSD", "--verify=hash",
          "--keep-times=on"}, {}, 0,
         [](TProfileFields& f) {
             // Several options in one run must all reach the file, not just the last.
             f.Encoding = "windows-1252";
             f.ListCommand = TProfileListCommand::Mlsd;
             f.Verify = TProfileVerify::Hash;
             f.KeepTimes = true;
         }},
        {{"--edit-profile", path, "--no-window", "--verify=sha1"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--tls-max-version=1.2"}, {}, 0,
         [](TProfileFields& f) { f.TlsMaxVersion = TProfileTlsMaxVersion::Tls12; }},
        {{"--edit-profile", path, "--no-window", "--tls-max-version=1.1"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--tls-max-version=1.3"}, {}, 0,
         [](TProfileFields& f) { f.TlsMaxVersion = TProfileTlsMaxVersion::Tls13; }},
        {{"--edit-profile", path, "--no-window", "--list-command=NLST"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--encoding=klingon-8"}, {}, 1, {}},
        {{"--edit-profile", path, "--no-window", "--protocol=SFTP", "--key-file=/k/id_ed25519"}, {}, 0,
         [](TProfileFields& f) { f.Protocol = TProtocol::Sftp; f.KeyFile = "/k/id_ed25519"; }},
        {{"--edit-profile", path, "--no-window", "--protocol=scp"}, {}, 2, {}},
        {{"--edit-profile", path, "--no-window", "--port=21", "--protocol=sftp"}, {}, 0,
         [](TProfileFields& f) { f.Port = 21; }},  // a port given is kept
        {{"--edit-profile", path, "--no-window", "--protocol=ftp", "--key-file="}, {}, 0,
         [](TProfileFields& f) { f.Protocol = TProtocol::Ftp; f.KeyFile.clear(); }},
        {{"--edit-profile", path, "--no-window", "--protocol=sftp", "--key-file=" + PathOf("keys/../id")}, {}, 0,
         [this](TProfileFields& f) { f.Protocol = TProtocol::Sftp; f.Port = 0; f.KeyFile = PathOf("id"); }},
        {{"--edit-profile", path, "--no-window", "--protocol=ftp"}, {}, 0,
         [](TProfileFields& f) { f.Protocol = TProtocol::Ftp; f.Port = 21; }},
        {{"--edit-profile", PathOf("missing.S2M"), "--no-window", "--host=x"}, {}, 1, {}},
        {{"--edit-profile", "--no-window"}, {}, 2, {}},
    };
    // Starts with the defaults and collects the changes of the successful runs, so it describes
    // the whole profile at each step and also catches an option that alters a field it should not
    // touch.
    TProfileFields expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const TProgramRun run = RunCVSendFiles(c.arguments, {}, c.input);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.standardError.toStdString();
        if (c.expect)
            c.expect(expected);
        // Also checked after a refused run, where expected has not moved, so the file must still
        // hold the result of the last successful one.
        EXPECT_EQ(ReadProfileFields(path), expected);
        EXPECT_EQ(ModeOf(path), mode_t(0600));
    }
}

}  // namespace
