// Names on the wire: UTF-8 when the server announces UTF8, otherwise the site's
// encoding; a name the encoding cannot hold is refused before anything is sent, and
// listing bytes that are not valid in it are kept, escaped.
#include "ftp/NameCodec.h"
#include "tests/ftp/EngineHarness.h"
#include "tests/support/UploadTestSupport.h"

#include <gtest/gtest.h>

namespace {

// ü, ß and ñ exist in windows-1252 but 名前 does not, so this one string tests success under UTF-8
// and refusal under a single-byte encoding.
const QString kNames = QStringLiteral("Grüße ñ 名前.txt");

TEST(NameCodec, EncodesOrRefusesAndDecodesWithEscapes)
{
    struct Case {
        const char* encoding;
        QString text;
        // nullopt stands for a refused name. Encode returns the same optional type, so one
        // comparison covers both outcomes.
        std::optional<QByteArray> bytes;
    };
    // Some byte literals are split, as in "\xdf" "e", because a hex escape swallows every hex
    // digit after it: "\xdfe" would be read as one escape.
    const Case cases[] = {
        {"UTF-8", kNames, kNames.toUtf8()},
        {"", kNames, kNames.toUtf8()},
        {"windows-1252", "Grüße ñ.txt", QByteArray("Gr\xfc\xdf" "e \xf1.txt")},
        {"windows-1252", kNames, std::nullopt},
        {"ISO-8859-2", "Łódź", QByteArray("\xa3\xf3" "d\xbc")},
        {"ISO-8859-2", "ñ", std::nullopt},
        {"Shift_JIS", "名前", QByteArray("\x96\xbc\x91\x4f")},
    };
    for (const Case& c : cases) {
        TNameCodec codec;
        ASSERT_TRUE(codec.SetEncoding(c.encoding)) << c.encoding;
        EXPECT_EQ(codec.Encode(c.text), c.bytes) << c.encoding << " " << c.text.toStdString();
        // A refused name has no bytes, so the round trip is checked just for the names that could
        // be encoded.
        if (c.bytes) {
            EXPECT_EQ(codec.Decode(*c.bytes), c.text) << c.encoding;
        }
    }
    TNameCodec utf8;
    // FF and FE cannot occur in UTF-8 and are escaped one by one. C3 A9 is a whole é. E5 90 starts
    // a three-byte character whose last byte is absent, so both bytes are escaped.
    EXPECT_EQ(utf8.Decode("ok \xff\xfe x \xc3\xa9 \xe5\x90"), QStringLiteral("ok \\xFF\\xFE x é \\xE5\\x90"));
    TNameCodec sjis;
    ASSERT_TRUE(sjis.SetEncoding("Shift_JIS"));
    // 96 BC is consumed as the pair for 名, and the stray FF after it is escaped without disturbing
    // the characters before it.
    EXPECT_EQ(sjis.Decode("a\x96\xbc\xff"), QStringLiteral("a名\\xFF"));
    TNameCodec unknown;
    EXPECT_FALSE(TNameCodec::Known("klingon-8"));
    // A refused encoding name leaves the codec as it was, which for a new one is UTF-8.
    EXPECT_FALSE(unknown.SetEncoding("klingon-8"));
    EXPECT_TRUE(unknown.IsUtf8());
}

TEST(EngineNames, TheSitesEncodingIsUsedWithoutUtf8AndUnrepresentableNamesAreRefused)
{
    // The feature reply lists SIZE but not UTF8, which is what makes the site's encoding count.
    ScriptedUploadSession s(true, "211-Features:\n SIZE\n211 End");
    s.ftp.SetNameEncoding("windows-1252");
    s.ftp.SetVerify(TVerifyMode::None);
    s.server.on("TYPE I", "200 ok").on("SIZE Gr\xfc\xdf" "e.txt", "550 none").pasv().on("STOR Gr\xfc\xdf" "e.txt", "150 ok")
        .openData().receiveData("x").reply("226 ok");
    ASSERT_TRUE(s.login());
    ASSERT_TRUE(s.upload(s.writeFile("a.txt", "x"), QStringLiteral("Grüße.txt"))) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    // Nothing of this upload reaches the server.
    ASSERT_TRUE(s.upload(s.writeFile("b.txt", "y"), QStringLiteral("名前.txt")));
    // The script has no step for the second name, and upload() returns true even for it. The
    // refusal therefore shows in the finished script, the unchanged stored count and the error
    // text.
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
    EXPECT_EQ(s.events.errorText(feNoRemoteFile),
              QStringLiteral("\"名前.txt\" cannot be written in this server's encoding (windows-1252): nothing was sent"));
}

TEST(EngineNames, Utf8ServersGetUtf8WhateverTheSiteSays)
{
    ScriptedUploadSession s(true, "211-Features:\n UTF8\n211 End");
    // windows-1252 could not hold kNames, so this upload can succeed only if the announced UTF8
    // overrides the setting.
    s.ftp.SetNameEncoding("windows-1252");
    s.ftp.SetVerify(TVerifyMode::None);
    const QByteArray name = kNames.toUtf8();
    s.server.on("TYPE I", "200 ok").on("SIZE " + name, "550 none").pasv().on("STOR " + name, "150 ok").openData()
        .receiveData("x").reply("226 ok");
    ASSERT_TRUE(s.login()) << s.server.report().toStdString();
    ASSERT_TRUE(s.upload(s.writeFile("a.txt", "x"), kNames)) << s.server.report().toStdString();
    EXPECT_TRUE(s.server.finished(3000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 1);
}

TEST(EngineNames, ListingBytesNotValidInTheEncodingAreKeptEscaped)
{
    ScriptedFtpServer server;
    // In the first line E9 is followed by a full stop, which is not valid UTF-8. The second line
    // is valid, so one bad name must not change how its neighbour is decoded.
    StandardLogin(server).on("TYPE A", "200 ok").pasv().on("LIST", "150 ok").openData()
        .sendData("-rw-r--r-- 1 o g 5 Jan 1 2001 caf\xe9.txt\r\n-rw-r--r-- 1 o g 6 Jan 1 2001 \xc3\xa9t\xc3\xa9.txt\r\n")
        .closeData().reply("226 ok");
    server.start();
    EngineHarness h;
    h.ftp.SetPassive(true);
    ASSERT_TRUE(h.LoginAndWait(server)) << server.report().toStdString();
    h.ftp.List();
    ASSERT_TRUE(h.WaitFor("event ListingDone"));
    EXPECT_NE(h.ftp.FileList()->IndexOf(QStringLiteral("caf\\xE9.txt")), -1);
    EXPECT_NE(h.ftp.FileList()->IndexOf(QStringLiteral("été.txt")), -1);
}

}  // namespace
