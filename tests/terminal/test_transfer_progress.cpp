// The batch mode's progress line: counts, speed and time left, and how it is drawn on
// and taken off a terminal line.
#include <QRegularExpression>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <cstdio>

#include "session/ProgressText.h"
#include "terminal/TransferProgress.h"
#include "tests/support/QtPrinters.h"

namespace {

TEST(TransferProgress, LineShowsCountsSpeedAndTimeLeft)
{
    const struct {
        qint64 done, total, sentNow, elapsedMs;
        const char* expected;
    } cases[] = {
        {0, 0, 0, 0, "f.bin  0 B"},
        {512, 0, 512, 1000, "f.bin  512 B  512 B/s"},                                   // size unknown
        {1024, 4096, 1024, 1000, "f.bin  1.0 KB of 4.0 KB (25%)  1.0 KB/s  0:03 left"},
        {5 << 20, 10 << 20, 5 << 20, 5000, "f.bin  5.0 MB of 10.0 MB (50%)  1.0 MB/s  0:05 left"},
        // A resumed upload: the part already on the server counts as done, not as speed.
        {3000, 5000, 1000, 1000, "f.bin  2.9 KB of 4.9 KB (60%)  1000 B/s  0:02 left"},
        {5000, 5000, 5000, 2000, "f.bin  4.9 KB of 4.9 KB (100%)  2.4 KB/s"},
        {100, 7200LL * 100, 100, 1000, "f.bin  100 B of 703.1 KB (0%)  100 B/s  1:59:59 left"},
        {qint64(3) << 40, qint64(6) << 40, 1, 1000, "f.bin  3.0 TB of 6.0 TB (50%)  1 B/s  916259689:48:48 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatProgressLine("f.bin", c.done, c.total, c.sentNow, c.elapsedMs), QString(c.expected));
}

TEST(TransferProgress, DrawnInPlaceOnlyOnATerminal)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        QTemporaryFile capture;
        ASSERT_TRUE(capture.open());
        FILE* out = std::fopen(QFile::encodeName(capture.fileName()).constData(), "w");
        ASSERT_NE(out, nullptr);
        TTransferProgress progress(out, terminal);
        progress.Start("a.txt", 100, 0);
        progress.Update(50);  // within the redraw interval: not drawn again
        progress.Clear();
        progress.Update(60);  // cleared: drawn at once
        progress.Finish();
        std::fclose(out);
        const QByteArray written = capture.readAll();
        if (!terminal) {
            EXPECT_TRUE(written.isEmpty());
            continue;
        }
        // The speed part depends on the clock: any text up to the erase sequence.
        const QRegularExpression expected(QStringLiteral(
            "^\\ra\\.txt  0 B of 100 B \\(0%\\)[^\\r\\n]*\\033\\[K"
            "\\r\\033\\[K"
            "\\ra\\.txt  60 B of 100 B \\(60%\\)[^\\r\\n]*\\033\\[K"
            "\\ra\\.txt  60 B of 100 B \\(60%\\)[^\\r\\n]*\\033\\[K\\n$"));
        EXPECT_TRUE(expected.match(QString::fromUtf8(written)).hasMatch()) << written.toStdString();
    }
}

}  // namespace
