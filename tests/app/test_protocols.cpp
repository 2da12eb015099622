// The program's client factory hands each profile to its protocol's factory: FTP unless
// the profile says SFTP (in any case), for the first connection and for further ones; a
// Protocol naming no protocol is refused with the key in the words, even where the FTP
// side would not look at it; an FTP profile it cannot use keeps the FTP side's error.
#include "app/Protocols.h"
#include "ftp/FtpClient.h"
#include "remote/ClientFactory.h"
#include "sftp/SftpClient.h"
#include "support/Errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

enum class Made { Ftp, Sftp, Refused };

QString WriteProfile(const QTemporaryDir& dir, const QByteArray& keys)
{
    const QString path = dir.path() + "/site.S2M";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("[HostInfo]\nHost=example.invalid\nUsername=u\n" + keys);
    return path;
}

Made WhatIsMade(const std::function<std::unique_ptr<TRemoteClient>()>& make, QString* refusal)
{
    try {
        const std::unique_ptr<TRemoteClient> client = make();
        if (dynamic_cast<TSftpClient*>(client.get()))
            return Made::Sftp;
        EXPECT_NE(dynamic_cast<TFtpClient*>(client.get()), nullptr);
        return Made::Ftp;
    } catch (const ESkifferError& e) {
        *refusal = e.Message();
        return Made::Refused;
    }
}

TEST(ProgramClientFactory, EachProfileGetsTheClientOfItsProtocol)
{
    struct Case {
        const char* keys;
        Made made;
        const char* refusalSays;
    };
    const Case cases[] = {
        {"", Made::Ftp, ""},
        {"Protocol=FTP\n", Made::Ftp, ""},
        {"Protocol=\n", Made::Ftp, ""},
        {"Protocol=SFTP\n", Made::Sftp, ""},
        {"Protocol=sftp\nKeyFile=/k\n", Made::Sftp, ""},
        {"Protocol= Sftp \n", Made::Sftp, ""},
        {"Protocol=scp\n", Made::Refused, "Protocol=scp"},
        {"Protocol=ftps\nPassword=00\n", Made::Refused, "Protocol=ftps"},
        // The FTP side's own refusal of a password that is not hexadecimal.
        {"Password=zz\n", Made::Refused, "is not a valid integer value"},
    };
    TProgramClientFactory factory;
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const QString profile = WriteProfile(dir, c.keys);
        QString refusal;
        EXPECT_EQ(WhatIsMade([&] { return factory.Make(profile); }, &refusal), c.made);
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusalSays))) << refusal.toStdString();
        QString further;
        EXPECT_EQ(WhatIsMade([&] { return factory.MakeFurther(profile, TLoginAnswers{"u", "p"}, "/up"); }, &further),
                  c.made);
        EXPECT_TRUE(further.contains(QString::fromLatin1(c.refusalSays))) << further.toStdString();
    }
}

TEST(ProgramClientFactory, IsTheSessionsFactoryOnceUsed)
{
    UseProgramProtocols();
    EXPECT_EQ(&ClientFactory(), &ProgramClientFactory());
}

}  // namespace
