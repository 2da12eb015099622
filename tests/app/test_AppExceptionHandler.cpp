// The application-wide handler: which exceptions are logged silently, which are shown,
// and the error log's lines.
#include "app/AppExceptionHandler.h"
#include "platform/FormatSettings.h"
#include "support/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// One exception to throw and its expected fate: logged true means written to the log and not
// shown, false means the reverse.
struct Case {
    const char* name;
    std::function<void()> raise;
    bool logged;
};

// An absent file reads as empty text, so a missing log fails the comparison instead of stopping
// the test.
QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class AppExceptionHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // AppendToErrorLog does not create a missing folder, so without this the cases that expect
        // a log file could fail.
        QDir().mkpath(QFileInfo(ErrorLogPath()).path());
        QFile::remove(ErrorLogPath());
        SetShowErrorFunction([this](const QString& message) { shown.append(message); });
    }
    // The installed function captures this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetShowErrorFunction(nullptr); }
    QStringList shown;
};

}  // namespace

TEST_F(AppExceptionHandlerTest, LoggedOrShownByKindAndMessage)
{
    // Type alone does not decide: EConvertError is shown, yet logged when its message holds "OUT
    // OF BOUNDS". Likewise std::overflow_error is logged although its base class
    // std::runtime_error is shown.
    const Case cases[] = {
        {"list index", [] { throw EListIndexError("List index out of bounds (7)"); }, true},
        {"invalid cast", [] { throw EInvalidCast("Invalid class typecast"); }, true},
        {"arithmetic", [] { throw EArithmeticError("Division by zero"); }, true},
        {"std out_of_range", [] { throw std::out_of_range("vector::at"); }, true},
        {"std overflow", [] { throw std::overflow_error("overflow"); }, true},
        {"std bad_cast", [] { throw std::bad_cast(); }, true},
        {"conversion", [] { throw EConvertError("'zz' is not a valid hexadecimal value"); }, false},
        {"conversion OUT OF BOUNDS", [] { throw EConvertError("Value OUT OF BOUNDS here"); }, true},
        {"input/output", [] { throw EInOutError("Cannot create folder /x"); }, false},
        {"registry", [] { throw ERegistryError("Failed to write"); }, false},
        {"already connected", [] { throw EFtpError("Already connected."); }, false},
        {"runtime", [] { throw std::runtime_error("something else"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both traces are cleared for each case, or an earlier one's message or log file would
        // count for the next.
        shown.clear();
        QFile::remove(ErrorLogPath());
        try {
            c.raise();
        } catch (const std::exception& error) {
            // The catch is by reference, so the handler still sees the thrown object's own type
            // and not just std::exception.
            HandleAppException(nullptr, error);
        }
        EXPECT_EQ(shown.isEmpty(), c.logged);
        EXPECT_EQ(QFile::exists(ErrorLogPath()), c.logged);
    }
}

TEST_F(AppExceptionHandlerTest, LogLinesAreAppendedWithStampAndCrLf)
{
    // The formats are shared beyond this test, so they are copied first and put back before the
    // check.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().ShortDateFormat = "dd/MM/yyyy";
    FormatSettings().LongTimeFormat = "HH:mm:ss";
    // A fixed moment makes the stamps predictable: 9 March 2024 reads 09/03/2024, and the second
    // line is one second later.
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 5, 7));
    AppendToErrorLog(ErrorLogPath(), "first", when);
    AppendToErrorLog(ErrorLogPath(), "second", when.addSecs(1));
    FormatSettings() = saved;
    EXPECT_EQ(ReadAll(ErrorLogPath()), "09/03/2024 14:05:07: first\r\n09/03/2024 14:05:08: second\r\n");
}

TEST_F(AppExceptionHandlerTest, MissingLogFolderLosesTheLineSilently)
{
    QTemporaryDir dir;
    // The temporary folder exists but the subfolder does not, so the log cannot be opened; the
    // call must neither throw nor show a message.
    const QString path = dir.path() + "/no-such-folder/Errors_S2.log";
    AppendToErrorLog(path, "lost", QDateTime::currentDateTime());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(shown.isEmpty());
}
