// Finding the dial-up service at run time: the back end that answers, the error when none
// does, and a service that appears later.
#include "platform/Ras.h"
#include "tests/support/FakeRas.h"

#include <gtest/gtest.h>

namespace {

class RasLoadingTest : public ::testing::Test {
protected:
    // The loader is shared by the whole process, so a fake left installed would answer in later
    // tests.
    void TearDown() override { InstallNoRas(); }
};

TEST_F(RasLoadingTest, NoServiceMeansNoEntryPoint)
{
    InstallNoRas();
    for (const char* name : {"RasDialA", "RasEnumConnectionsA", "RasEnumEntriesA", "RasGetConnectStatusA",
                             "RasGetErrorStringA", "RasHangUpA", "RasGetEntryDialParamsA"}) {
        try {
            GetRasProc(name);
            ADD_FAILURE() << name << " found";
        } catch (const ERasProcNotFound& e) {
            // The message carries the name that was asked for, and what() must give the same text
            // for code that catches std::exception.
            EXPECT_EQ(e.Message(), QStringLiteral("Function %1 not found!").arg(name));
            EXPECT_EQ(QString::fromStdString(e.what()), e.Message());
        }
    }
}

TEST_F(RasLoadingTest, TheLoadedServiceAnswersWhatItOffersOnly)
{
    TFakeRas& fake = InstallFakeRas();
    fake.Missing.insert("RasGetEntryDialParamsA");
    // GetRasProc returns the library object itself, not a function pointer, so comparing addresses
    // shows which back end answered.
    EXPECT_EQ(&GetRasProc("RasDialA"), &fake);
    EXPECT_THROW(GetRasProc("RasGetEntryDialParamsA"), ERasProcNotFound);
    EXPECT_EQ(&GetRasProc("RasHangUpA"), &fake);  // the service stays loaded
}

TEST_F(RasLoadingTest, AServiceMissingAtFirstIsLookedForAgain)
{
    int attempts = 0;
    // The unique_ptr sits inside a shared_ptr so that the lambda stays copyable; capturing the
    // unique_ptr itself would make it move-only.
    auto fake = std::make_shared<std::unique_ptr<TFakeRas>>(std::make_unique<TFakeRas>());
    // Taken before the loader moves the object out, since *fake is empty afterwards.
    TFakeRas* expected = fake->get();
    SetRasLoader([&attempts, fake]() -> std::unique_ptr<TRasLibrary> {
        return ++attempts < 3 ? nullptr : std::move(*fake);
    });
    // Attempts 1 and 2 return null and throw, so a failure is not remembered. Attempt 3 delivers
    // the fake, and the RasDialA lookup reuses it without calling the loader, which leaves the
    // count at 3.
    EXPECT_THROW(GetRasProc("RasEnumEntriesA"), ERasProcNotFound);
    EXPECT_THROW(GetRasProc("RasEnumEntriesA"), ERasProcNotFound);
    EXPECT_EQ(&GetRasProc("RasEnumEntriesA"), expected);
    EXPECT_EQ(&GetRasProc("RasDialA"), expected);
    EXPECT_EQ(attempts, 3);
}

TEST_F(RasLoadingTest, SharedErrorTexts)
{
    EXPECT_EQ(RasErrorText(RasErrorInvalidHandle), "The connection handle is invalid.");
    EXPECT_EQ(RasErrorText(RasErrorBufferTooSmall), "The buffer is too small for the list.");
    // A code without a shared text gives an empty string, so callers can tell that there is none.
    EXPECT_TRUE(RasErrorText(12345).isEmpty());
}

}  // namespace
