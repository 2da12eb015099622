// The manual page and --help name every word the command line takes: the words come from
// the modes' own parsers, so an option added to a mode and to neither text fails here.
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "app/CommandLineModes.h"
#include "tests/support/ProgramRunner.h"

namespace {

// The word standing alone, not as the start of a longer one ("--proxy" in "--proxy-host").
bool Names(const QString& text, const QString& word)
{
    const QRegularExpression alone(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(word) +
                                   QStringLiteral("(?![\\w-])"));
    return text.contains(alone);
}

TEST(UsageTexts, ManualPageAndHelpNameEveryWordOfTheCommandLine)
{
    const QStringList words = CommandLineWords();
    // The modes' parsers are reached: a mode word and an option of a mode are among them.
    ASSERT_TRUE(words.contains("--batch"));
    ASSERT_TRUE(words.contains("--trust-certificate"));
    ASSERT_TRUE(words.contains("--verify"));

    QFile file(QStringLiteral(SKIFFER_SOURCE_DIR "/packaging/CVSendFiles.1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString page = QString::fromUtf8(file.readAll());
    page.replace(QStringLiteral("\\-"), QStringLiteral("-"));  // roff's minus sign

    const TProgramRun help = RunCVSendFiles({"--help"});
    ASSERT_TRUE(help.finished);
    ASSERT_EQ(help.exitCode, 0);

    for (const QString& word : words) {
        EXPECT_TRUE(Names(page, word)) << "the manual page lacks " << word.toStdString();
        EXPECT_TRUE(Names(help.standardOutput, word)) << "--help lacks " << word.toStdString();
    }
}

}  // namespace
