#include "sftp/SshPrompts.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <array>

namespace {

struct TPromptPattern {
    TSshPromptKind kind;
    const char* pattern;
};

// In the order they are tried; the first that matches decides. ssh writes its prompts
// with the formats of sshconnect.c, sshconnect2.c and the key loaders.
constexpr std::array kPromptPatterns {
    TPromptPattern {TSshPromptKind::HostKey,
                    R"(^The authenticity of host '([^']*)' can't be established\.[\s\S]*?\b([A-Z0-9-]+) key )"
                    R"(fingerprint is SHA256:([A-Za-z0-9+/=]+)[\s\S]*Are you sure you want to continue connecting)"},
    TPromptPattern {TSshPromptKind::Passphrase, R"(^Enter passphrase for (?:key )?'([^']*)'\s*:?\s*$)"},
    TPromptPattern {TSshPromptKind::Password, R"(^(?:([^@\s']+)@)?([^\s']+)'s password:\s*$)"},
    // Keyboard-interactive: ssh puts "(user@host) " before the server's words; a user
    // name may hold an '@' itself, a host does not.
    TPromptPattern {TSshPromptKind::Password, R"(^\(([^\s)]+)@([^@\s)]+)\) Password:\s*$)"},
    TPromptPattern {TSshPromptKind::Challenge, R"(^\(([^\s)]+)@([^@\s)]+)\) \S)"},
};

const QRegularExpression& Compiled(std::size_t index)
{
    static const auto compiled = [] {
        std::array<QRegularExpression, kPromptPatterns.size()> all;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = QRegularExpression(QString::fromLatin1(kPromptPatterns[i].pattern));
        return all;
    }();
    return compiled[index];
}

// "host (address)" or "[host]:port ([address]:port)".
void TakeHostApart(const QString& named, TSshPrompt& prompt)
{
    static const QRegularExpression bracketed(QStringLiteral(R"(^\[([^\]]+)\]:(\d+))"));
    const QString first = named.section(u' ', 0, 0);
    if (const auto m = bracketed.match(first); m.hasMatch()) {
        prompt.host = m.captured(1);
        prompt.port = static_cast<quint16>(m.captured(2).toUInt());
    } else {
        prompt.host = first;
        prompt.port = 22;
    }
}

}  // namespace

TSshPrompt ClassifySshPrompt(const QString& text)
{
    TSshPrompt prompt;
    prompt.words = text.trimmed();
    for (std::size_t i = 0; i < kPromptPatterns.size(); ++i) {
        const auto m = Compiled(i).match(prompt.words);
        if (!m.hasMatch())
            continue;
        prompt.kind = kPromptPatterns[i].kind;
        switch (prompt.kind) {
        case TSshPromptKind::HostKey:
            TakeHostApart(m.captured(1), prompt);
            prompt.keyType = m.captured(2);
            prompt.fingerprint = m.captured(3);
            break;
        case TSshPromptKind::Passphrase:
            prompt.keyFile = m.captured(1);
            break;
        case TSshPromptKind::Password:
        case TSshPromptKind::Challenge:
            prompt.user = m.captured(1);
            prompt.host = m.captured(2);
            break;
        case TSshPromptKind::Other:
            break;
        }
        return prompt;
    }
    return prompt;
}

TServerIdentity HostKeyIdentity(const TSshPrompt& prompt, const QString& host, quint16 port)
{
    TServerIdentity identity;
    identity.kind = TServerIdentity::TKind::HostKey;
    identity.host = host.isEmpty() ? prompt.host : host;
    identity.port = port != 0 ? port : prompt.port;
    identity.fingerprint = prompt.fingerprint;
    identity.problem = QStringLiteral("the host is not in the known hosts");
    identity.facts = {{QStringLiteral("Key type"), prompt.keyType}};
    return identity;
}

std::optional<QString> ChangedHostKeyFailure(const QString& err)
{
    if (!err.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")))
        return std::nullopt;
    static const QRegularExpression offered(QStringLiteral(R"(The fingerprint for the (\S+) key sent by the remote host is\s*\n?\s*(SHA256:[A-Za-z0-9+/=]+))"));
    static const QRegularExpression offending(QStringLiteral(R"(Offending (\S+) key in (.+):(\d+)\s*$)"),
                                              QRegularExpression::MultilineOption);
    QString text = QStringLiteral("The host key of the server has changed: it is refused, nothing was sent.");
    // OpenSSH's own words, the frame of @ signs left out.
    QStringList warning;
    bool inWarning = false;
    for (const QString& line : err.split(u'\n')) {
        const QString trimmed = line.trimmed();
        inWarning = inWarning || trimmed.startsWith(QLatin1String("IT IS POSSIBLE"));
        if (trimmed.startsWith(QLatin1String("The fingerprint for")))
            break;
        if (inWarning && !trimmed.isEmpty())
            warning << trimmed;
    }
    text += QStringLiteral("\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\n") + warning.join(u'\n');
    if (const auto m = offered.match(err); m.hasMatch())
        text += QStringLiteral("\nThe %1 key offered: %2").arg(m.captured(1), m.captured(2));
    if (const auto m = offending.match(err); m.hasMatch()) {
        const QString file = m.captured(2).trimmed();
        const int number = m.captured(3).toInt();
        text += QStringLiteral("\nThe key known before: %1 line %2").arg(file).arg(number);
        QFile known(file);
        if (known.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&known);
            for (int i = 1; !in.atEnd(); ++i) {
                const QString line = in.readLine();
                if (i == number) {
                    text += QStringLiteral(":\n  ") + line;
                    break;
                }
            }
        }
    }
    text += QStringLiteral("\nIf the new key is known to be right, remove the old line from the known hosts file.");
    return text;
}
