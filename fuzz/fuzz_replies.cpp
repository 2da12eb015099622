// Arbitrary bytes as server replies: the line splitter, the multi-line assembly, the
// reply number, the PASV and EPSV readers and the FEAT reader directly, then the engine's own reply handling with
// a login in progress (its commands find no connection and are abandoned).
#include "ftp/Ftp.h"
#include "ftp/FtpFeatures.h"
#include "ftp/FtpReplies.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

class FuzzedEngine : public TMFtp {
public:
    void Take(const QByteArray& chunk)
    {
        FConnected = true;
        ReplyHandler = &FuzzedEngine::OnGreetingReply;
        TakeReceivedChunk(chunk);
    }
};

QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "fuzz_replies";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Application();
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut into receives.
    const size_t piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    TFtpLineSplitter splitter;
    TFtpReplyAssembler assembler;
    FuzzedEngine engine;
    QStringList reply;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        const QByteArray chunk = EscapeControlBytes(stream.mid(at, piece));
        QList<QByteArray> lines;
        splitter.Feed(chunk, lines);
        for (const QByteArray& raw : lines) {
            const QString line = DecodeServerLine(raw);
            if (reply.size() < 20000)
                reply << line;
            if (assembler.Classify(line) != TReplyLineKind::Final)
                continue;
            // A reply that never ends is bounded by the assembler, not kept here.
            TFtpFeatures::FromReply(reply).Description();
            reply.clear();
            ReplyValue(line);
            quint16 extendedPort = 0;
            if (ParseEpsvReply(line, extendedPort) && extendedPort == 0)
                __builtin_trap();
            QString address;
            quint16 port = 0;
            if (ParsePasvReply(line, address, port) && (port == 0 || address.isEmpty()))
                __builtin_trap();
        }
        engine.Take(chunk);
    }
    return 0;
}
