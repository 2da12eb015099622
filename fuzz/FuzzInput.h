// Shared pieces of the fuzz targets whose readers take a file name: the one event-loop
// object Qt needs, and a scratch file in a private folder that each input is written to.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace fuzzinput {

inline QCoreApplication& Application(const char* programName)
{
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A private folder for the run; /dev/shm keeps the writes off the disk where it exists.
inline QTemporaryDir& Scratch()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/skiffer-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/skiffer-fuzz-XXXXXX"));
    if (!dir.isValid())
        __builtin_trap();
    return dir;
}

// Replaces the file `name` in the scratch folder with the input and returns its path.
inline QString WriteInput(const QString& name, const uint8_t* data, size_t size)
{
    const QString path = Scratch().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
        __builtin_trap();
    return path;
}

}  // namespace fuzzinput
