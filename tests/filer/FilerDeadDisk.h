// What the filer's tests on a share that stopped answering share.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FilerFixture.h"
#include "tavix_test/StuckMount.h"

namespace filer_ui_test {

// The window never needed the watchdog; then it closes.
inline void StopWatchdogAndClose(tavix_test::StuckWatchdog& watchdog,
                                 std::unique_ptr<TavixFiler::TavixFilerWindow>& filer)
{
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    CloseFiler(filer);
}

} // namespace filer_ui_test
