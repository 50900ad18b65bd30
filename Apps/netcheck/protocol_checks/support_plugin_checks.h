// What the plug-in check files share: the frame, the locator, and an equality
// check that lets the case go on.
#pragma once

#include "TavixNet.h"
#include "tavix_test/PluginLocator.h"
#include "tavixnet_test.h"

#include <algorithm>
#include <string>
#include <vector>

#ifndef TAVIXNET_CHECK_EQ
#define TAVIXNET_CHECK_EQ(actual, expected)                                                      \
    do {                                                                                         \
        const auto& tavixnet_actual_ = (actual);                                                 \
        const auto& tavixnet_expected_ = (expected);                                             \
        if (!(tavixnet_actual_ == tavixnet_expected_))                                           \
            ::tavixnet_test::RecordFail(                                                         \
                __FILE__, __LINE__,                                                              \
                ::tavixnet_test::EqMessage(#actual " == " #expected, tavixnet_actual_,           \
                                           tavixnet_expected_));                                 \
    } while (0)
#endif

namespace tavixnet_test {

// A sender and one recipient, nothing else.
inline TavixNetMailMessage SampleOutgoingMessage()
{
    TavixNetMailMessage message;
    message.from = "sender@mail.invalid";
    message.to.push_back("recipient@mail.invalid");
    return message;
}

} // namespace tavixnet_test
