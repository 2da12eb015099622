/*
 * Turns option words and standard input into typed values for the modes that scripts can run.
 * SwitchValue and NumberValue judge a bare text and know nothing of options; TakeSwitch and
 * TakeNumber apply them to one option of a command line already parsed, and word the error.
 * WindowWanted reads the raw arguments instead, so it can be asked before a parser or an
 * application object exists.
 */
#include "app/ModeOptions.h"

#include <cstring>
#include <unistd.h>

#include "terminal/TerminalPrompt.h"

namespace {

constexpr struct {
    const char* word;
    bool value;
} kSwitchWords[] = {
    {"on", true}, {"off", false}, {"yes", true}, {"no", false}, {"1", true}, {"0", false}, {"true", true}, {"false", false},
};

}  // namespace

std::optional<bool> SwitchValue(const QString& text)
{
    for (const auto& entry : kSwitchWords)
        if (text.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0)
            return entry.value;
    return std::nullopt;
}

std::optional<int> NumberValue(const QString& text, int lowest, int highest)
{
    bool ok = false;
    // A failed toInt gives 0, which may lie inside the range (0 to 5, say), so ok has to be tested
    // too.
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= lowest && value <= highest ? std::optional(value) : std::nullopt;
}

std::optional<QString> PasswordFromInput(const QString& question)
{
    if (::isatty(STDIN_FILENO))
        return AskOnTerminal(question, false);
    return ReadStandardInputLine();
}

bool WindowWanted(int argc, char** argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--no-window") == 0)
            return false;
    return true;
}

bool TakeSwitch(const QCommandLineParser& parser, const QCommandLineOption& option, bool& target, QString& error)
{
    // An option that was not given counts as success and leaves target as it was, so the caller's
    // default or stored value survives.
    if (!parser.isSet(option))
        return true;
    const auto value = SwitchValue(parser.value(option));
    if (!value) {
        error = QStringLiteral("--%1 needs on or off, not '%2'").arg(option.names().first(), parser.value(option));
        return false;
    }
    target = *value;
    return true;
}

bool TakeNumber(const QCommandLineParser& parser, const QCommandLineOption& option, int lowest, int highest,
                int& target, QString& error)
{
    if (!parser.isSet(option))
        return true;
    const auto value = NumberValue(parser.value(option), lowest, highest);
    if (!value) {
        error = QStringLiteral("--%1 needs a number from %2 to %3, not '%4'")
                    .arg(option.names().first())
                    .arg(lowest)
                    .arg(highest)
                    .arg(parser.value(option));
        return false;
    }
    target = *value;
    return true;
}
