// What a session log shows of a Cancel during an upload: ABOR, then the transfer's own
// reply (426, or 226 when the server saw the data end first) and the one to ABOR, and
// only then QUIT.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>

inline void ExpectAbortRepliesBeforeQuit(const QString& log)
{
    const qsizetype abor = log.indexOf("SENT:       ABOR");
    const QRegularExpression reply("\\n\\s+[2-5]\\d\\d ");
    const qsizetype first = log.indexOf(reply, abor);
    const qsizetype second = first < 0 ? -1 : log.indexOf(reply, first + 1);
    const qsizetype quit = log.indexOf("SENT:       QUIT");
    EXPECT_GE(abor, 0) << log.toStdString();
    EXPECT_GT(first, abor) << log.toStdString();
    EXPECT_GT(second, first) << log.toStdString();
    EXPECT_GT(quit, second) << log.toStdString();
}
