/*
 * Writes bytes to a uniquely named sibling of the target and renames it into place once contents,
 * mode and close have all succeeded. The system calls leave their failure cause in errno, which
 * SystemError turns into text, so each message is built before unlink can change errno. Failures
 * after mkstemp remove the temporary file.
 */
#include "support/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(const QString& what, const QString& path)
{
    return QStringLiteral("%1 '%2': %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the next call starts after those: 10 bytes
        // with 4 taken leaves 6 from offset 4.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& data, mode_t mode, QString* error)
{
    const QFileInfo info(path);
    // Staying in the target's folder matters because rename cannot cross file systems.
    QByteArray temp = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    // mkstemp creates the file for the owner only, so the data is never readable by
    // others, not even for the moment before the final permissions are set.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (error)
            *error = SystemError(QStringLiteral("cannot create a file in"), info.absolutePath());
        return false;
    }
    const bool written = WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close can change errno, so the cause of an earlier failure is kept.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        errno = written ? errno : savedErrno;
        if (error)
            *error = SystemError(QStringLiteral("cannot write"), path);
        ::unlink(temp.constData());
        return false;
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        if (error)
            *error = SystemError(QStringLiteral("cannot replace"), path);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}
