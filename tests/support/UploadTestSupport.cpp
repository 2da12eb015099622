/*
 * Drives the FTP engine through whole uploads in tests, against a scripted or a real server, and
 * records what the engine reports. The engine works through the Qt event loop, so each step starts
 * an operation and then processes events until a condition holds or time runs out. The recorder's
 * callbacks run inside that waiting and bump its counters; a step notes the ready counter before
 * it starts and takes a higher value as its own completion. Both session kinds share the same
 * upload and file-writing helpers, and the recorder is never reset between uploads.
 */
#include "UploadTestSupport.h"
#include "RealFtpServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

// Byte i is (i + seed) % 251, so with seed 1 byte 250 is 0. Because 251 is prime, a block
// displaced by a power of two shows: 4096 % 251 is 80, so its values are off by 80. A shift by a
// multiple of 251 would go unnoticed, and seeds that far apart give equal content.
QByteArray PatternBytes(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i + seed) % 251);
    return bytes;
}

// The callbacks capture this recorder by pointer, so it must stay at its address for as long as
// the engine can call back.
void EngineRecorder::attach(TMFtp& ftp)
{
    ftp.OnFtpInfo = [this](TMFtp* sender, FtpInfo info, const QString& text) {
        infos.emplace_back(info, text);
        if (info == fiTransferStarted)
            resumePositions.push_back(sender->ResumePosition());
    };
    ftp.OnFtpError = [this](TMFtp*, FtpError error, const QString& text) { errors.emplace_back(error, text); };
    ftp.OnFtpReady = [this](TMFtp*) { ++ready; };
    ftp.OnFileStored = [this](TMFtp*) { ++stored; };
    ftp.OnFtpNeedInfo = [this](TMFtp*, TMFtpInfoNeeded need, const QString& value, TEngineAnswer<QString> answer) {
        if (need == niOverwrite)
            ++asked;
        // The question is answered inside the callback, so no test has to step in. Any question
        // other than overwriting gets the offered value back unchanged and is not counted in
        // `asked`.
        answer(need == niOverwrite ? overwriteAnswer : value);
    };
}

int EngineRecorder::count(FtpInfo info) const
{
    return static_cast<int>(std::count_if(infos.begin(), infos.end(), [info](const auto& i) { return i.first == info; }));
}

bool EngineRecorder::hasError(FtpError error) const
{
    return std::any_of(errors.begin(), errors.end(), [error](const auto& e) { return e.first == error; });
}

// Gives the text of the first such error. An empty result can also mean an error without text, so
// hasError() is the way to ask whether one occurred.
QString EngineRecorder::errorText(FtpError error) const
{
    for (const auto& e : errors)
        if (e.first == error)
            return e.second;
    return {};
}

namespace {

// The condition is asked between rounds of events and once more at the end, so one that comes true
// in the last round still counts. It is evaluated repeatedly, even after it first holds, and must
// therefore have no side effects.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace

bool WaitForEngine(const std::function<bool()>& done, int ms)
{
    return WaitFor(done, ms);
}

ScriptedUploadSession::ScriptedUploadSession(bool resumeSupported, const QByteArray& featReply)
{
    server.reply("220 Scripted server ready")
        .on("USER anonymous", "331 Password please")
        .on("PASS guest@example.org", "230 Logged in")
        .on("REST 100", resumeSupported ? "350 Restarting at 100" : "502 REST not implemented")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", featReply);
    // A FEAT reply lists each feature on its own line after one space, so the pattern matches
    // "211-Features\r\n UTF8\r\n211 End" but not a UTF8 in the middle of another line.
    if (featReply.contains("\n UTF8"))
        server.on("OPTS UTF8 ON", "200 Always in UTF8 mode");
    server.on("PWD", "257 \"/\" is the current directory");
    events.attach(ftp);
    ftp.SetServerType(ftpstUNIX);
    ftp.SetUsername("anonymous");
    ftp.SetPassword("guest@example.org");
    ftp.SetAutoRetry(false);
    ftp.TimeOut = 5;
}

bool ScriptedUploadSession::login(bool passive)
{
    ftp.SetPassive(passive);
    ftp.SetServer(ScriptedFtpServer::host());
    ftp.Port = server.port();
    server.start();
    ftp.Connect();
    // Being logged in is not enough: the engine must also be idle, so that the test's first
    // operation does not run into the tail of the login.
    const bool in = WaitFor([&] { return ftp.LoggedIn() && !ftp.Busy(); }, 10000);
    EXPECT_TRUE(in) << "login failed\n" << server.report().toStdString();
    return in;
}

namespace {

// True means that the engine reported completion, not that the file was stored; the caller finds
// that out from the recorder's errors and counters.
bool RunUpload(TMFtp& ftp, EngineRecorder& events, const QString& local, const QString& remote, int ms)
{
    // Taken before Upload() so that a completion reported during that call is not missed. If the
    // login left the counter at 1, only 2 or more ends this upload.
    const int before = events.ready;
    ftp.Upload(local, remote);
    // A session that breaks ends the wait too, so that a failure shows at once.
    bool done = WaitFor([&] { return (events.ready > before && !ftp.Busy()) || !ftp.Connected(); }, ms);
    // A session that ended has its completion posted still: let it arrive.
    if (done && events.ready <= before)
        done = WaitFor([&] { return events.ready > before; }, 2000);
    // The first wait can also end through a lost connection, so the counter is checked again here.
    // A completion with the engine still busy at the limit fails as well.
    if (!done || events.ready <= before) {
        std::string trace;
        for (const auto& [info, text] : events.infos)
            trace += "  info " + std::to_string(info) + " " + text.trimmed().toStdString() + "\n";
        for (const auto& [error, text] : events.errors)
            trace += "  error " + std::to_string(error) + " " + text.toStdString() + "\n";
        ADD_FAILURE() << "the upload of " << local.toStdString() << " did not complete; the engine said:\n" << trace;
        return false;
    }
    return true;
}

// An open failure is recorded as a test failure but does not stop the test, and the path is
// returned either way. An existing file of that name is overwritten.
QString WriteFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content)
{
    const QString path = folder.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

} // namespace

bool ScriptedUploadSession::upload(const QString& local, const QString& remote, int ms)
{
    return RunUpload(ftp, events, local, remote, ms);
}

QString ScriptedUploadSession::writeFile(const QString& name, const QByteArray& content)
{
    return WriteFile(folder, name, content);
}

// A constructor cannot return failure, so each failed step adds a test failure and leaves ready()
// false; a test should check that before uploading. The server is kept by reference and must
// outlive the session.
RealUploadSession::RealUploadSession(RealFtpServer& server, bool passive)
    : server(server)
{
    events.attach(ftp);
    ftp.SetUsername(server.user());
    ftp.SetPassword(server.password());
    ftp.SetAutoRetry(false);
    ftp.SetPassive(passive);
    ftp.SetServer(server.address());
    ftp.Port = server.port();
    if (server.tls() != RealServerTls::None) {
        ftp.SetSecurity(server.tls() == RealServerTls::Explicit ? TFtpSecurity::Explicit : TFtpSecurity::Implicit);
        // The certificate made for the run, and no other, is trusted.
        const QString expected = server.fingerprint();
        // The fingerprint is captured by value because the engine keeps this callback after the
        // constructor's local is gone.
        ftp.SetCertificatePrompt(
            [expected](TMFtp*, const TCertificateQuestion& question, TEngineAnswer<TCertificateAnswer> answer) {
                answer(question.Certificate.Fingerprint == expected ? TCertificateAnswer::TrustOnce
                                                                    : TCertificateAnswer::Cancel);
            });
    }
    ftp.Connect();
    if (!WaitFor([&] { return ftp.LoggedIn() && !ftp.Busy(); }, 15000)) {
        ADD_FAILURE() << "no login to " << server.name().toStdString();
        return;
    }
    const int before = events.ready;
    ftp.ChangeDirectory(RealFtpServer::uploadPath());
    // Completion alone does not show that the directory changed, so the engine's current directory
    // is compared too, and only once the wait has succeeded.
    loggedIn_ = WaitFor([&] { return events.ready > before && !ftp.Busy(); }, 15000)
        && ftp.CurrentDirectory() == RealFtpServer::uploadPath();
    if (!loggedIn_)
        ADD_FAILURE() << "cannot change to " << RealFtpServer::uploadPath().toStdString() << " on "
                      << server.name().toStdString() << ": now in " << ftp.CurrentDirectory().toStdString();
}

bool RealUploadSession::upload(const QString& local, const QString& remote, int ms)
{
    return RunUpload(ftp, events, local, remote, ms);
}

QString RealUploadSession::writeFile(const QString& name, const QByteArray& content)
{
    return WriteFile(folder, name, content);
}

// On a difference or a file that cannot be opened, *why is written, so it must not be null; on a
// match it is left alone.
bool SameFileContent(const QString& a, const QString& b, QString* why)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) {
        *why = "cannot open " + (fa.isOpen() ? b : a);
        return false;
    }
    if (fa.size() != fb.size()) {
        *why = QString("sizes differ: %1 and %2").arg(fa.size()).arg(fb.size());
        return false;
    }
    // 4 << 20 is 4194304 bytes. Two equal files of 5 MiB give reads of 4194304, 1048576 and 0
    // bytes, and the 0 ends the loop.
    constexpr qint64 block = 4 << 20;
    QByteArray ba(block, Qt::Uninitialized), bb(block, Qt::Uninitialized);
    for (qint64 offset = 0;; offset += block) {
        const qint64 na = fa.read(ba.data(), block);
        const qint64 nb = fb.read(bb.data(), block);
        // The offset reported is the start of the block, not the differing byte: a difference at
        // byte 5000000 is reported at 4194304.
        if (na != nb || std::memcmp(ba.constData(), bb.constData(), static_cast<std::size_t>(qMax<qint64>(na, 0))) != 0) {
            *why = QString("content differs in the block at %1").arg(offset);
            return false;
        }
        if (na <= 0)
            return true;
    }
}
