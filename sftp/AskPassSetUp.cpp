/*
 * Builds the hook that runs before each start of ssh and gives that ssh its own relay. The relay
 * is a direct child of the client, which is how RelayOf finds it again, both to replace it at the
 * next start and to ask it afterwards about a refused host key. Passwords that went to ssh are
 * stored in the client's login answers, so a later start begins with the last one.
 */
#include "sftp/AskPassSetUp.h"

#include "sftp/AskPassRelay.h"
#include "platform/Keyring.h"
#include "support/Scrambler.h"

namespace {

TAskPassRelay* RelayOf(const TSftpClient& client)
{
    return client.findChild<TAskPassRelay*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

void RelaySshQuestions(TSftpClientSetup& setup, const TSiteProfile& profile)
{
    TAskPassRelay::TSite site;
    site.host = setup.host;
    site.port = profile.PortNamed ? profile.Port : quint16(0);
    site.user = profile.Username;
    if (profile.PasswordInKeyring) {
        // Only the key is captured; the keyring is read when the relay calls this at a first
        // password prompt with no other password at hand.
        site.storedPassword = [key = ProfileKeyringKey(profile)] {
            const TKeyringResult result = ReadKeyringPassword(key);
            return result.Status == TKeyringStatus::Found ? result.Password : QString();
        };
    } else if (!profile.Password.isEmpty()) {
        site.password = UnscrambleFromHex(profile.Password);
    }
    setup.prepareSsh = [site](QProcessEnvironment& environment, TSftpClient& client) {
        delete RelayOf(client);  // the ssh it served has ended
        TAskPassRelay::TSite now = site;
        // A password from the login answers goes before the profile's, and the relay then leaves
        // the keyring unread.
        if (!client.LoginAnswers().password.isEmpty())
            now.password = client.LoginAnswers().password;
        auto* relay = new TAskPassRelay(now, &client);
        if (const TRemoteResult started = relay->Start(); !started.ok()) {
            emit client.Note(started.problem);
            delete relay;
            return;  // ssh finds no askpass: its questions fail, and so does its login
        }
        relay->SetQuestions(client.Questions());
        QObject::connect(relay, &TAskPassRelay::Refused, &client, &TRemoteClient::Note);
        QObject::connect(relay, &TAskPassRelay::PasswordGiven, &client, [&client](const QString& password) {
            TLoginAnswers answers = client.LoginAnswers();
            answers.password = password;
            client.SetLoginAnswers(answers);
        });
        QObject::connect(relay, &TAskPassRelay::Waiting, &client, &TSftpClient::HoldTimeOut);
        // This must follow Start, which fills in the socket path and the token that go into the
        // environment.
        relay->AddTo(environment);
    };
}

bool HostKeyRefusedByUser(const TSftpClient& client)
{
    const TAskPassRelay* relay = RelayOf(client);
    return relay && relay->HostKeyRefused();
}
