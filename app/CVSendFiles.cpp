// Program entry of the Send-To program.
#include <QApplication>

#include "app/CommandLineModes.h"

int main(int argc, char** argv)
{
    if (const auto status = RunCommandLineMode(argc, argv))
        return *status;
    QApplication app(argc, argv);
    return 0;
}
