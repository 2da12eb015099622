#include "app/CommandLineModes.h"

std::optional<int> RunCommandLineMode(const QStringList&)
{
    return std::nullopt;
}
