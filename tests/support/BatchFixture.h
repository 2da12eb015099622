// The fixture of the batch mode tests: a real FTP server on loopback, a profile for it,
// local files to send and files already on the server.
#pragma once

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "editors/ProfileFields.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RealFtpServers.h"

inline QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(QRandomGenerator::global()->generate());
    return bytes;
}

// A profile's fields for logging in to a real server and sending into its upload folder.
inline TProfileFields ProfileFieldsFor(const RealFtpServer& server)
{
    TProfileFields fields;
    fields.Host = server.host();
    fields.Port = server.port();
    fields.Username = server.user();
    fields.Password = server.password();
    fields.DefaultDirectory = RealFtpServer::uploadPath();
    return fields;
}

// Each case runs against both real servers: vsftpd accepts the resume probe at login,
// so the engine itself asks about existing targets; pyftpdlib refuses it in ASCII mode,
// so the batch mode has to find them in the folder's listing.
class BatchModeTest : public ::testing::TestWithParam<RealServerKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        profile = MakeProfile("Batch site.S2M", [](TProfileFields&) {});
    }

    // A file that is on the server before the run; writable for the server's login.
    void Existing(const QString& name, const QByteArray& content)
    {
        WriteAll(server.localPath(name), content);
        QFile::setPermissions(server.localPath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                          | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
    }

    QString MakeProfile(const QString& name, const std::function<void(TProfileFields&)>& change)
    {
        TProfileFields fields = ProfileFieldsFor(server);
        change(fields);
        const QString path = scratch.path() + "/" + name;
        QString error;
        EXPECT_TRUE(WriteProfileFields(path, fields, &error)) << error.toStdString();
        return path;
    }

    QString Local(const QString& name, const QByteArray& content)
    {
        const QString path = scratch.path() + "/files/" + name;
        WriteAll(path, content);
        return path;
    }

    QByteArray Remote(const QString& name) { return ReadAll(server.localPath(name)); }

    QTemporaryDir scratch;
    RealFtpServer server{GetParam()};
    QString profile;
};

