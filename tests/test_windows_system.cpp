// The Windows front end's console events, on a console of the test's own:
// Ctrl-C stops the game as SIGINT does on Linux. (Wine 8 refuses to send
// Ctrl-Break, so that event is not tried here.)
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>

#include "game/seam.h"
#include "platform/system.h"

namespace {

int stop_signal_after_ctrl_c()
{
    // Under Wine, or started from a terminal, the process may share a
    // console it cannot send events to; a fresh one can.
    FreeConsole();
    if (!AllocConsole())
        return -1;
    system_catch_stop_requests();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return -2;
    // The handler runs on a thread the system starts for the event.
    for (int i = 0; i < 500 && sys_stop_signal() == 0; ++i)
        Sleep(10);
    return sys_stop_signal();
}

TEST(ConsoleEvents, CtrlCStopsAsSigint)
{
    EXPECT_EQ(sys_stop_signal(), 0);
    EXPECT_EQ(stop_signal_after_ctrl_c(), SIGINT);
}

}  // namespace
