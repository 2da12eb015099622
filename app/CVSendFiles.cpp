// Program entry of the Send-To program.
#include <QApplication>

#include "app/CommandLineModes.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (const auto status = RunCommandLineMode(QCoreApplication::arguments()))
        return *status;
    return 0;
}
