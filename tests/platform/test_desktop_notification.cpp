// The desktop notice: taken by a freedesktop notification service where one runs, and
// quietly not shown where none answers.
#include "platform/DesktopNotification.h"
#include "tests/support/NotificationMock.h"

#include <gtest/gtest.h>

TEST(DesktopNotification, ReachesTheServiceWithItsTexts)
{
    NotificationMock service;
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    EXPECT_TRUE(NotifyDesktop("Send-To \"Site\"", "3 of 3 files stored."));
    const QList<QVariantList> calls = service.notifications();
    ASSERT_EQ(calls.size(), 1);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    ASSERT_EQ(calls[0].size(), 8);
    EXPECT_EQ(calls[0][0].toString(), "Skiffer");
    EXPECT_EQ(calls[0][3].toString(), "Send-To \"Site\"");
    EXPECT_EQ(calls[0][4].toString(), "3 of 3 files stored.");
}

TEST(DesktopNotification, NoServiceOrNoBusShowsNothing)
{
    {
        NotificationMock busAlone;
        ASSERT_TRUE(busAlone.startBus()) << busAlone.error().toStdString();
        EXPECT_FALSE(NotifyDesktop("title", "text"));
    }
    qputenv("SKIFFER_NOTIFY_BUS", "unix:path=/nonexistent/skiffer-test-bus");
    EXPECT_FALSE(NotifyDesktop("title", "text"));
    qunsetenv("SKIFFER_NOTIFY_BUS");
}
