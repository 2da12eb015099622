#include "platform/Registry.h"
#include "support/Errors.h"
#include "support/Scrambler.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace {

// Values written by other programs of the suite with the default key and constants;
// any change here breaks every stored password.
TEST(Scrambler, KnownValuesOfTheSuite)
{
    struct Case {
        const char* plain;
        const char* hex;
    };
    const Case cases[] = {{"secret", "55FD6EDAB19A"}, {"a", "47"}, {"Pa55w0rd!", "765548B61B9DEA2771"}, {"", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(ScrambleToHex(c.plain), c.hex) << c.plain;
        EXPECT_EQ(UnscrambleFromHex(c.hex), c.plain) << c.hex;
        EXPECT_EQ(UnscrambleFromHex(QString(c.hex).toLower()), c.plain) << c.hex;
    }
    // No 255-character limit.
    EXPECT_TRUE(ScrambleToHex(QString(300, u'x')).endsWith("759BC60E"));
}

// The state update multiplies a value of up to 65535 + 255 by the multiplier, which does
// not fit in a signed 32-bit int; the scrambler must compute it without overflow and keep
// every output byte as it was. The reference below works in 64 bits and keeps the low 16.
struct ReferenceRun {
    QByteArray Output;
    int StepsBeyondInt = 0;  // steps whose product would not fit in a signed 32-bit int
};

ReferenceRun ReferenceScramble(const QByteArray& input, const QString& key, bool scrambling)
{
    const QByteArray digits = key.toUtf8().toHex().toUpper();
    quint64 state = 0;
    for (qsizetype i = 0; i < digits.size(); ++i)
        state = (state + quint64(quint8(digits[i])) * quint64(i + 1)) % 65536;
    ReferenceRun run;
    for (char byte : input) {
        const quint64 in = quint8(byte);
        const quint64 out = in ^ (state >> 8);
        const quint64 fed = scrambling ? out : in;
        run.Output.append(char(out));
        const quint64 product = (state + fed) * ScramblerSettings().ScramblerMultiplier;
        run.StepsBeyondInt += product > quint64(std::numeric_limits<int>::max());
        state = (product + ScramblerSettings().ScramblerAddend) % 65536;
    }
    return run;
}

TEST(Scrambler, LongInputsMatchTheReferenceByteForByte)
{
    QRandomGenerator random(77);
    QByteArray noise(10000, '\0');
    for (auto& b : noise)
        b = char(random.bounded(256));
    QByteArray ramp;
    for (int i = 0; i < 4096; ++i)
        ramp.append(char(i));
    struct Case {
        const char* what;
        QByteArray input;
        QString key;
    };
    const Case cases[] = {
        {"high bytes", QByteArray(4096, '\xFF'), ScramblerKey()},
        {"ramp", ramp, ScramblerKey()},
        {"noise", noise, ScramblerKey()},
        {"noise, other key", noise, QStringLiteral("another, much longer key \u00e9")},
        {"zero bytes", QByteArray(4096, '\0'), ScramblerKey()},
    };
    for (const Case& c : cases) {
        const ReferenceRun scrambled = ReferenceScramble(c.input, c.key, true);
        EXPECT_GT(scrambled.StepsBeyondInt, 0) << c.what << ": the case does not reach the large products";
        EXPECT_EQ(ScrambleString(c.input, c.key), scrambled.Output) << c.what;
        EXPECT_EQ(UnscrambleString(scrambled.Output, c.key), c.input) << c.what;
        EXPECT_EQ(UnscrambleString(c.input, c.key), ReferenceScramble(c.input, c.key, false).Output) << c.what;
    }
    // Pinned: stored values written before must keep reading back.
    EXPECT_EQ(StringToHex(ScrambleString(QByteArray(32, '\xFF'))),
              "D9F72A7D149D4D79CEB418A58EDE2EBCCA24D54F835A17B2E6255B24091B33F2");
}

TEST(Scrambler, RoundTripsAnyBytesAndLength)
{
    QRandomGenerator random(1234);
    for (int length : {0, 1, 2, 17, 255, 256, 1000}) {
        QByteArray plain(length, '\0');
        for (auto& b : plain)
            b = static_cast<char>(random.bounded(256));
        const QByteArray scrambled = ScrambleString(plain);
        EXPECT_EQ(scrambled.size(), plain.size());
        EXPECT_EQ(UnscrambleString(scrambled), plain) << length;
        EXPECT_EQ(ScrambleString(plain), scrambled);  // no salt
        EXPECT_EQ(UnscrambleString(HexToString(StringToHex(scrambled))), plain);
    }
    const QString unicode = QStringLiteral("p\u00e1ss\u017e \u4e2d");
    EXPECT_EQ(UnscrambleFromHex(ScrambleToHex(unicode)), unicode);
    EXPECT_EQ(UnscrambleFromRaw(ScrambleToRaw(unicode)), unicode);
}

TEST(Scrambler, AChangedByteSpoilsOnlyItselfAndWhatFollows)
{
    const QByteArray plain = "abcdefghij";
    QByteArray scrambled = ScrambleString(plain);
    scrambled[4] = static_cast<char>(scrambled[4] ^ 0x5A);
    const QByteArray back = UnscrambleString(scrambled);
    EXPECT_EQ(back.left(4), plain.left(4));
    EXPECT_NE(back.at(4), plain.at(4));
    EXPECT_NE(back.mid(5), plain.mid(5));
}

TEST(Scrambler, KeyAndConstantsAreSettings)
{
    EXPECT_EQ(ScramblerKey(), "q.morvenz");
    const QString defaultHex = ScrambleToHex("secret");
    EXPECT_NE(ScrambleToHex("secret", "other key"), defaultHex);
    TScramblerSettings saved = ScramblerSettings();
    ScramblerSettings().ScramblerMultiplier = 12345;
    EXPECT_NE(ScrambleToHex("secret"), defaultHex);
    EXPECT_EQ(UnscrambleFromHex(ScrambleToHex("secret")), "secret");
    ScramblerSettings() = saved;
}

TEST(Scrambler, HexForm)
{
    EXPECT_EQ(StringToHex(QByteArray("\x00\xab\x7f", 3)), "00AB7F");
    EXPECT_EQ(HexToString("41424"), QByteArray("AB"));  // an odd last digit is ignored
    EXPECT_EQ(HexToString("4"), QByteArray());
    try {
        HexToString("41ZZ");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'$ZZ' is not a valid integer value");
    }
    EXPECT_THROW(UnscrambleFromHex("4 "), EConvertError);
    EXPECT_THROW(UnscrambleFromHex("-1"), EConvertError);
}

// A raw value holding a zero byte must come back whole from the settings store.
TEST(Scrambler, RawValueWithZeroByteSurvivesTheStore)
{
    // Find a short plain text whose raw form has a zero: the store test relies on one.
    QString plain;
    for (int i = 0; i < 65536 && plain.isEmpty(); ++i) {
        const QString candidate = QStringLiteral("pw%1").arg(i);
        if (ScrambleToRaw(candidate).contains(QChar(0)))
            plain = candidate;
    }
    ASSERT_FALSE(plain.isEmpty());
    QTemporaryDir dir;
    TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, dir.filePath("HKCU.reg"));
    {
        TRegistry reg(TRegistryRoot::CurrentUser);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
        reg.WriteString("ProxyPass", ScrambleToRaw(plain));
        reg.CloseKey();
    }
    TRegistry reg(TRegistryRoot::CurrentUser);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test"));
    EXPECT_EQ(UnscrambleFromRaw(reg.ReadString("ProxyPass")), plain);
    TRegistry::SetStoreFile(TRegistryRoot::CurrentUser, QString());
}

}  // namespace
