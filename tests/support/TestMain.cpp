// The one main() of every test executable: a QApplication for the event loop and the
// widgets, the offscreen platform when no display is set, and private folders for the
// settings store and the program folder so that no test touches a real user's files.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir scratch(QDir::tempPath() + "/skiffer-test-XXXXXX");
    if (!scratch.isValid())
        return 3;
    const QString runtime = scratch.path() + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    if (!qEnvironmentVariableIsSet("SKIFFER_REGISTRY_DIR")) {
        QDir().mkpath(scratch.path() + "/registry");
        qputenv("SKIFFER_REGISTRY_DIR", (scratch.path() + "/registry").toUtf8());
    }
    if (!qEnvironmentVariableIsSet("SKIFFER_HOME")) {
        QDir().mkpath(scratch.path() + "/home");
        qputenv("SKIFFER_HOME", (scratch.path() + "/home").toUtf8());
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
