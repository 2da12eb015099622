// What a server announces in FEAT: read from its reply, kept per session, shown in the
// log; a refused FEAT leaves the session as it was, and UTF8 brings OPTS UTF8 ON.
#include "ftp/FtpFeatures.h"

#include "tests/ftp/EngineHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpFeatures, ReadFromTheReply)
{
    // One FEAT reply and what must be read from it. An empty "has" list also means that the whole
    // set must be empty.
    struct Case {
        const char* name;
        QStringList reply;
        QStringList has;
        QStringList hasNot;
        QString mlst;  // the parameters of MLST
    };
    // Names are found whatever their case and with or without the leading blank, while parameters
    // keep their case and lose the blanks around them: "   Mlst  Type*;Size*;  " gives
    // "Type*;Size*;". A blank line must not become a feature with an empty name. The text of the
    // first line is not read as features, and a reply that does not start with 211 gives none,
    // even if it has a line " SIZE".
    const Case cases[] = {
        {"usual", {"211-Features:", " MDTM", " MLST type*;size*;modify*;", " SIZE", " UTF8", "211 End"},
         {"MDTM", "mlst", "Size", "UTF8"}, {"EPSV", "HASH"}, "type*;size*;modify*;"},
        {"odd spacing and case", {"211-Extensions supported:", "mdtm", "   Mlst  Type*;Size*;  ", "\tsize\t", "211 END"},
         {"MDTM", "MLST", "SIZE"}, {"UTF8"}, "Type*;Size*;"},
        {"blank lines and repeats", {"211-Features", "", " SIZE", " size", "  ", "211 End"}, {"SIZE"}, {""}, ""},
        {"single line", {"211 No features"}, {}, {"NO", "FEATURES"}, ""},
        {"refused", {"502 Command not implemented"}, {}, {"COMMAND"}, ""},
        {"refused multi-line", {"500-what?", " SIZE", "500 no"}, {}, {"SIZE"}, ""},
        {"nothing", {}, {}, {"SIZE"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFtpFeatures features = TFtpFeatures::FromReply(c.reply);
        for (const QString& name : c.has)
            EXPECT_TRUE(features.Has(name)) << name.toStdString();
        for (const QString& name : c.hasNot)
            EXPECT_FALSE(features.Has(name)) << name.toStdString();
        // Asking for the parameters of a feature that is not there gives an empty text, so this
        // check also holds for the rows without MLST.
        EXPECT_EQ(features.Parameters("MLST"), c.mlst);
        EXPECT_EQ(features.IsEmpty(), c.has.isEmpty());
    }
}

TEST(FtpFeatures, MlstFactsAreRequestedWhenOneIsOfferedButOff)
{
    // The facts the caller can use. What the server offers beyond these, such as unique or
    // unix.uid, must not cause a request or appear in one.
    const QStringList wanted{"type", "size", "modify", "perm", "unix.mode"};
    // A star marks a fact that is already on. One wanted fact without a star is enough to cause a
    // request, which then names all wanted facts on offer, because OPTS MLST replaces the whole
    // selection. So "Type*;Size*;Modify;" gives "type;size;modify;", in the server's order and in
    // lower case. A fact listed twice is named once, and an empty request means there is nothing
    // to send.
    const struct {
        const char* name;
        QString mlst;
        QString request;
    } cases[] = {
        {"mode offered, off", "type*;perm*;size*;modify*;unique;unix.mode;unix.uid;", "type;perm;size;modify;unix.mode;"},
        {"everything on", "type*;size*;modify*;perm*;unix.mode*;", ""},
        {"only unwanted facts off", "type*;size*;modify*;unique;", ""},
        {"modify off, no mode", "Type*;Size*;Modify;", "type;size;modify;"},
        {"case and blanks", "TYPE*; UNIX.MODE;", "type;unix.mode;"},
        {"repeated fact", "type*;unix.mode;unix.mode*;", "type;unix.mode;"},
        {"no MLST", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList reply{"211-Features:", " SIZE"};
        // The last row leaves the MLST line out altogether, which is how a server without MLST
        // answers.
        if (!c.mlst.isEmpty())
            reply << " MLST " + c.mlst;
        reply << "211 End";
        EXPECT_EQ(TFtpFeatures::FromReply(reply).MlstFactsToRequest(wanted), c.request);
    }
}

TEST(FtpFeatures, AHugeReplyIsCutToABoundedSet)
{
    QStringList reply{"211-Features:"};
    // The names are all different, so none is merged as a repeat and the number dropped is exactly
    // what exceeds MaxFeatures.
    for (int i = 0; i < 10000; ++i)
        reply << QStringLiteral(" X%1").arg(i);
    reply << "211 End";
    const TFtpFeatures features = TFtpFeatures::FromReply(reply);
    EXPECT_EQ(features.Dropped(), 10000 - TFtpFeatures::MaxFeatures);
    // Features are kept in the order they arrive: the first is still there and the last has been
    // cut.
    EXPECT_TRUE(features.Has("X0"));
    EXPECT_FALSE(features.Has("X9999"));
}

// The standard login up to REST 0; the test adds FEAT and what follows it. A second
// login of the same engine knows the server type already and sends no SYST.
ScriptedFtpServer& LoginUpToFeat(ScriptedFtpServer& server, bool syst = true)
{
    server.reply("220 Scripted server ready").on("USER user", "331 Password required").on("PASS secret", "230 Logged in");
    if (syst)
        server.on("SYST", "215 UNIX Type: L8");
    // REST 0 closes the shared part, and the returned server lets the caller chain FEAT directly
    // after it.
    return server.on("REST 100", "350 Restarting at 100").on("REST 0", "350 Restarting at 0");
}

TEST(EngineFeatures, AnnouncedFeaturesAreKeptAndLogged)
{
    ScriptedFtpServer server;
    // The odd case and spacing are tidied in the logged note: "mlst" appears as MLST with its
    // parameters, and SIZE without its blanks. Both offered facts carry a star, so no OPTS MLST is
    // scripted between OPTS UTF8 ON and PWD.
    LoginUpToFeat(server)
        .on("FEAT", "211-Features:\n MDTM\n mlst type*;size*;\n  SIZE  \n UTF8\n211 End")
        .on("OPTS UTF8 ON", "200 Always in UTF8 mode.")
        .on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_TRUE(server.finished()) << server.report().toStdString();
    EXPECT_TRUE(h.ftp.Features().Has("UTF8"));
    EXPECT_TRUE(h.Contains("info fiSessionNote Server features: MDTM, MLST type*;size*;, SIZE, UTF8"))
        << h.log.join('\n').toStdString();
}

TEST(EngineFeatures, RefusalsOfFeatAndOptsChangeNothingElse)
{
    // The first three rows leave the set of features empty, so no OPTS may follow. The last one
    // announces UTF8 and then refuses the option, which must not stop the login either.
    const struct {
        const char* name;
        QByteArray feat;
        bool optsSent;
    } cases[] = {
        {"FEAT refused", "500 'FEAT': command not understood", false},
        {"FEAT not implemented", "502 Command not implemented", false},
        {"no features", "211 No features", false},
        {"OPTS refused", "211-Features:\n UTF8\n211 End", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        LoginUpToFeat(server).on("FEAT", c.feat);
        if (c.optsSent)
            server.on("OPTS UTF8 ON", "501 Option not understood");
        server.on("PWD", "257 \"/home/user\"");
        server.start();
        EngineHarness h;
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        EXPECT_TRUE(server.finished()) << server.report().toStdString();
        // PWD comes after FEAT and OPTS, so the directory arriving here shows that the login ran
        // on to its end.
        EXPECT_EQ(h.ftp.CurrentDirectory(), "/home/user");
        // The note about server features is written when there is something to list, which is the
        // case only in the row that also sends OPTS.
        EXPECT_EQ(h.log.filter("fiSessionNote").isEmpty(), !c.optsSent);
    }
}

TEST(EngineFeatures, MlstFactsThatAreOffAreAskedForUnlessListingWithList)
{
    // Of the offered facts only unix.mode has no star, and that alone makes the engine send OPTS
    // MLST with all five.
    const QByteArray feat = "211-Features:\n MLST type*;size*;modify*;perm*;unix.mode;\n UTF8\n211 End";
    // The reply to OPTS MLST makes no difference to the login: with 200 and with 501 the next
    // command is PWD.
    const struct {
        const char* name;
        TListCommand command;
        QByteArray optsReply;  // empty: no OPTS MLST expected
    } cases[] = {
        {"accepted", TListCommand::Auto, "200 MLST OPTS type;size;modify;perm;unix.mode;"},
        {"refused", TListCommand::Mlsd, "501 Invalid MLST facts"},
        {"LIST chosen", TListCommand::List, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        LoginUpToFeat(server).on("FEAT", feat).on("OPTS UTF8 ON", "200 ok");
        // For LIST the step is left out, because MLST facts have no effect on a LIST listing. An
        // OPTS MLST sent anyway would arrive where the script expects PWD.
        if (!c.optsReply.isEmpty())
            server.on("OPTS MLST type;size;modify;perm;unix.mode;", c.optsReply);
        server.on("PWD", "257 \"/\"");
        server.start();
        EngineHarness h;
        // The list command must be chosen before the login, since OPTS MLST is sent or skipped
        // while logging in.
        h.ftp.SetListCommand(c.command);
        ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
        EXPECT_TRUE(server.finished()) << server.report().toStdString();
    }
}

TEST(EngineFeatures, FeaturesBelongToOneSession)
{
    ScriptedFtpServer server;
    // One script serves both sessions: after QUIT the server closes the control connection and
    // waits for the next one, so the same engine can log in again.
    LoginUpToFeat(server).on("FEAT", "211-Features:\n SIZE\n211 End").on("PWD", "257 \"/\"").on("QUIT", "221 Goodbye").closeControl().acceptControl();
    LoginUpToFeat(server, false).on("FEAT", "502 no").on("PWD", "257 \"/\"");
    server.start();
    EngineHarness h;
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_TRUE(h.ftp.Features().Has("SIZE"));
    h.ftp.Quit();
    ASSERT_TRUE(h.WaitFor("event FtpQuit"));
    // The second login must start from an engine that is both disconnected and idle, so the test
    // waits for both after the quit event.
    ASSERT_TRUE(WaitUntil([&] { return !h.ftp.Connected() && !h.ftp.Busy(); }));
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    EXPECT_TRUE(server.finished()) << server.report().toStdString();
    // The second server answer refuses FEAT, so a SIZE still found here could only have been left
    // over from the first session.
    EXPECT_TRUE(h.ftp.Features().IsEmpty());
}

}  // namespace
