// Whether names exist in the current folder, asked of the server itself: a listing does
// not show every name (servers hide names beginning with a dot, a folder that may be
// written but not read lists nothing), so it never proves a name absent. SIZE for every
// name goes out in one write and the server answers them in order, so a group of names
// costs one round trip; MLST asks for the names whose SIZE the server refused.
#include "ftp/Ftp.h"

#include <algorithm>

namespace {

bool HoldsLineBreak(const QString& name)
{
    return name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0));
}

// "size=1234" among an MLST entry's facts ("type=file;size=1234;modify=... name").
std::optional<qint64> SizeFact(const QStringList& replyLines)
{
    for (const QString& line : replyLines) {
        const QString facts = line.trimmed().section(u' ', 0, 0);
        for (const QString& fact : facts.split(u';', Qt::SkipEmptyParts)) {
            if (!fact.startsWith(QLatin1String("size="), Qt::CaseInsensitive))
                continue;
            bool ok = false;
            const qint64 size = fact.mid(5).toLongLong(&ok);
            if (ok && size >= 0)
                return size;
        }
    }
    return std::nullopt;
}

}  // namespace

bool TMFtp::CanProbeNames() const
{
    return SizeSupported || FFeatures.Has(QStringLiteral("MLST"));
}

void TMFtp::ProbeNames(const QStringList& names)
{
    ProbeNamesAsked.clear();
    for (const QString& name : names)
        ProbeNamesAsked << RemoteFilePath(name);
    Probes = QList<TNameProbe>(names.size());
    if (names.isEmpty() || !CanProbeNames() || !BeginOperation())
        return;
    FCurrentOperation = opNone;
    ProbeTypeRefused = false;
    SendProbes(SizeSupported ? TProbeStage::Size : TProbeStage::Mlst);
    WaitWhileBusy();
}

void TMFtp::SendProbes(TProbeStage stage)
{
    ProbeStage = stage;
    const QString verb = stage == TProbeStage::Size ? QStringLiteral("SIZE ") : QStringLiteral("MLST ");
    QStringList lines;
    ProbesSent.clear();
    ProbeReplies = 0;
    for (int i = 0; i < ProbeNamesAsked.size(); ++i) {
        const QString& name = ProbeNamesAsked[i];
        // A name the server cannot be asked about stays unknown (its upload refuses it).
        if (Probes[i].State != TNameProbe::TState::Unknown || name.isEmpty() || HoldsLineBreak(name)
            || !NameCodec.Encode(name))
            continue;
        ProbesSent << i;
        lines << verb + name;
    }
    if (lines.isEmpty()) {
        FinishOperation();
        return;
    }
    // Several servers refuse SIZE under TYPE A.
    ProbeAwaitsType = stage == TProbeStage::Size && TypeInForce != u"I";
    if (ProbeAwaitsType)
        lines.prepend(QStringLiteral("TYPE I"));
    if (!WriteCommandLines(lines))
        return;
    ReplyHandler = &TMFtp::OnProbeReply;
    StartReplyTimer();
}

void TMFtp::OnProbeReply(const QString& line)
{
    if (ProbeAwaitsType) {
        ProbeAwaitsType = false;
        ProbeTypeRefused = !line.startsWith(u'2');
        TypeInForce = ProbeTypeRefused ? QString() : QStringLiteral("I");
        StartReplyTimer();
        return;
    }
    if (ProbeReplies < ProbesSent.size())
        JudgeProbeReply(Probes[ProbesSent[ProbeReplies++]], line);
    if (ProbeReplies < ProbesSent.size()) {
        StartReplyTimer();
        return;
    }
    const bool unanswered = std::any_of(Probes.begin(), Probes.end(),
                                        [](const TNameProbe& probe) { return probe.State == TNameProbe::TState::Unknown; });
    if (ProbeStage == TProbeStage::Size && unanswered && FFeatures.Has(QStringLiteral("MLST"))) {
        SendProbes(TProbeStage::Mlst);
        return;
    }
    FinishOperation();
}

bool TMFtp::TakeProbedAbsent(const QString& remoteName)
{
    const qsizetype at = ProbeNamesAsked.indexOf(remoteName);
    if (at < 0 || at >= Probes.size())
        return false;
    // Once its upload has begun the name may exist (a broken STOR leaves a part).
    ProbeNamesAsked[at].clear();
    return Probes[at].State == TNameProbe::TState::Absent;
}

void TMFtp::JudgeProbeReply(TNameProbe& probe, const QString& line)
{
    using TState = TNameProbe::TState;
    if (line.startsWith(u'2')) {
        probe.State = TState::Exists;
        if (ProbeStage == TProbeStage::Mlst) {
            probe.Size = SizeFact(ReplyLines);
        } else {
            bool ok = false;
            const qint64 size = line.mid(4).trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                probe.Size = size;
        }
        return;
    }
    // 550: no such file. Under another type than I a server may refuse SIZE of a file
    // that exists with it, so that answer tells nothing then.
    if (line.startsWith(QLatin1String("550")) && !(ProbeStage == TProbeStage::Size && ProbeTypeRefused)) {
        probe.State = TState::Absent;
        return;
    }
    // Not understood: SIZE is not asked again in this session (MLST may answer).
    if (ProbeStage == TProbeStage::Size && (line.startsWith(QLatin1String("500")) || line.startsWith(QLatin1String("502"))))
        SizeSupported = false;
}
