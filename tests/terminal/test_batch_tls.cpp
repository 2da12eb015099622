// The batch mode over TLS against vsftpd with a certificate made for the run (it does not
// verify): the three ways it can be accepted (a fingerprint given with
// --trust-certificate, the answer typed on a terminal, the trust stored by "always"),
// the refusal without any of them, and the loud refusal of a certificate that is not the
// one trusted before. A refused certificate means no USER and no PASS went out.
#include "session/CertificateTrust.h"
#include "tests/support/BatchFixture.h"

namespace {

// Each case starts its own TLS server, writes a profile for it and runs the program, then judges
// the run by exit code, log and the file found on the server. Trust comes from an option, a typed
// answer or the store of trusted fingerprints. The test process and the program share that store,
// so a case can plant an entry before a run or read back what the run kept, and SetUp has to clear
// it first.
class BatchTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // The profile below is filled from the running server, so the start comes first.
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        TProfileFields fields = ProfileFieldsFor(server);
        fields.Security = TProfileSecurity::Explicit;
        profile = scratch.path() + "/tls.S2M";
        QString error;
        ASSERT_TRUE(WriteProfileFields(profile, fields, &error)) << error.toStdString();
        file = scratch.path() + "/sent.bin";
        WriteAll(file, content);
        // Each case starts without trust (the store is shared by the test process).
        StoreTrustedFingerprint(server.host(), server.port(), QString(), nullptr);
    }

    QTemporaryDir scratch;
    RealFtpServer server{RealServerKind::Vsftpd, RealServerTls::Explicit};
    QString profile;
    QString file;
    // Random bytes make a changed or cut upload show up when the stored file is compared.
    const QByteArray content = RandomBytes(70000);
};

TEST_F(BatchTlsTest, WithoutTrustNothingIsSent)
{
    const TProgramRun run = RunCVSendFiles({"--batch", profile, file});
    ASSERT_TRUE(run.finished);
    const QString& log = run.standardError;
    EXPECT_EQ(run.exitCode, 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Refused: there is no terminal to ask")) << log.toStdString();
    // The refusal still prints the fingerprint, which is the value --trust-certificate takes.
    EXPECT_TRUE(log.contains("SHA256:" + server.fingerprint())) << log.toStdString();
    EXPECT_TRUE(log.contains("self-signed certificate")) << log.toStdString();
    EXPECT_FALSE(log.contains("USER ")) << log.toStdString();
    // Without a blank after it, this matches the command whatever the log shows in place of its
    // argument.
    EXPECT_FALSE(log.contains("PASS")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.localPath("sent.bin")));
}

TEST_F(BatchTlsTest, GivenFingerprintIsAcceptedInAnyOfItsForms)
{
    // Turns the 95 characters of 32 colon-separated bytes into 64 lower-case hex digits, so the
    // loop covers the labelled form and bare digits in both cases.
    const QString plain = server.fingerprint().remove(':').toLower();
    for (const QString& given : {"SHA256:" + server.fingerprint(), plain, plain.toUpper()}) {
        // Otherwise the file from the round before would already be there, and could pass the
        // content check for an upload that never happened.
        QFile::remove(server.localPath("sent.bin"));
        const TProgramRun run = RunCVSendFiles({"--batch", "--trust-certificate=" + given, profile, file});
        ASSERT_TRUE(run.finished);
        const QString& log = run.standardError;
        EXPECT_EQ(run.exitCode, 0) << log.toStdString();
        EXPECT_EQ(ReadAll(server.localPath("sent.bin")), content);
        EXPECT_TRUE(log.contains("TLS connection: TLSv1.3")) << log.toStdString();
        EXPECT_TRUE(log.contains("trusted by the user")) << log.toStdString();
        EXPECT_FALSE(log.contains(server.password()));
    }
    // Two bytes are no SHA-256 fingerprint: the option itself is rejected with 2, unlike the 1 of
    // a run whose certificate was refused.
    const TProgramRun bad = RunCVSendFiles({"--batch", "--trust-certificate=12:34", profile, file});
    EXPECT_EQ(bad.exitCode, 2) << bad.standardError.toStdString();
}

TEST_F(BatchTlsTest, TrustAlwaysOnTheTerminalIsRememberedForTheNextRun)
{
    const TProgramRun asked = RunCVSendFilesOnTerminal({"--batch", profile, file}, {{"[a]lways, [o]nce, [N]o", "a\n"}});
    ASSERT_TRUE(asked.finished);
    EXPECT_EQ(asked.exitCode, 0) << asked.standardOutput.toStdString();
    EXPECT_EQ(ReadAll(server.localPath("sent.bin")), content);
    // Read in the test process, so this shows that the answer "a" reached the store and not just
    // the program's memory.
    EXPECT_EQ(TrustedFingerprint(server.host(), server.port()), server.fingerprint());

    QFile::remove(server.localPath("sent.bin"));
    // No option and no terminal this time, which leaves the stored fingerprint as the one way to
    // be accepted.
    const TProgramRun later = RunCVSendFiles({"--batch", profile, file});
    ASSERT_TRUE(later.finished);
    EXPECT_EQ(later.exitCode, 0) << later.standardError.toStdString();
    EXPECT_EQ(ReadAll(server.localPath("sent.bin")), content);
}

TEST_F(BatchTlsTest, ChangedCertificateOfATrustedServerIsRefusedLoudly)
{
    // 31 times "AB:" and a last "AB" give 32 well-formed bytes that differ from the server's real
    // fingerprint.
    const QString old = QString(QStringLiteral("AB:")).repeated(31) + QStringLiteral("AB");
    ASSERT_TRUE(StoreTrustedFingerprint(server.host(), server.port(), old, nullptr));
    // A terminal is present but no answers are scripted, so the refusal cannot be put down to
    // having nobody to ask.
    const TProgramRun run = RunCVSendFilesOnTerminal({"--batch", profile, file}, {});
    ASSERT_TRUE(run.finished);
    const QString& screen = run.standardOutput;
    EXPECT_EQ(run.exitCode, 1) << screen.toStdString();
    EXPECT_TRUE(screen.contains("IT IS NOT THE CERTIFICATE TRUSTED BEFORE")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Trusted before: SHA256:" + old)) << screen.toStdString();
    EXPECT_TRUE(screen.contains("SHA256:" + server.fingerprint())) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Refused: the server's certificate has changed")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("[a]lways")) << "a changed certificate is not asked about in the batch";
    EXPECT_FALSE(QFileInfo::exists(server.localPath("sent.bin")));
}

} // namespace
