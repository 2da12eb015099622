// The one main() of every test executable: the application object for the event loop
// (a QApplication for the tests of the windows, built with SKIFFER_TEST_WIDGETS; a
// QCoreApplication for the layers below them), the offscreen platform when no display is
// set, and private folders for the settings store and the program folder so that no
// test touches a real user's files.
#ifdef SKIFFER_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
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

    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
