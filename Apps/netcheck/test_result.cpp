// Result record, handles, endpoint text and HTTP/3 reporting.
#include "TavixNet.h"
#include "tavixnet_test.h"

TAVIXNET_TEST(result_ok_is_truthy)
{
    TavixNetResult r;
    r.code = TavixNetResultCode::Ok;
    r.ok = true;
    TAVIXNET_REQUIRE(static_cast<bool>(r));
}

TAVIXNET_TEST(result_error_is_falsy_and_keeps_message)
{
    TavixNetResult r = TavixNetResult::Error(TavixNetResultCode::ResolveFailed, "no such host");
    TAVIXNET_REQUIRE(!r);
    TAVIXNET_REQUIRE_EQ(r.message, std::string{"no such host"});
}

TAVIXNET_TEST(handle_invalid_is_zero)
{
    static_assert(TavixNetInvalidHandle == 0);
}

TAVIXNET_TEST(endpoint_to_string_ipv4)
{
    TavixNetEndpoint ep{"127.0.0.1", 8080, false};
    TAVIXNET_REQUIRE_EQ(ep.ToString(), std::string{"127.0.0.1:8080"});
}

TAVIXNET_TEST(endpoint_to_string_ipv6_brackets)
{
    TavixNetEndpoint ep{"::1", 8080, true};
    TAVIXNET_REQUIRE_EQ(ep.ToString(), std::string{"[::1]:8080"});
}

TAVIXNET_TEST(http3_capability_check_returns_bool)
{
    (void)TavixNet_Initialize(TavixNetConfig::Default());
    bool a = TavixNet_HasHttp3();
    bool b = TavixNet_HasHttp3();
    TAVIXNET_REQUIRE_EQ(a, b);
}

TAVIXNET_TEST(http3_backend_info_lists_protocols)
{
    (void)TavixNet_Initialize(TavixNetConfig::Default());
    std::string info = TavixNet_GetBackendInfo();
    TAVIXNET_CHECK(info.find("libcurl/") != std::string::npos);
    if (TavixNet_HasHttp3())
        TAVIXNET_REQUIRE(info.find("+HTTP3") != std::string::npos);
    else
        TAVIXNET_REQUIRE(info.find("+HTTP3") == std::string::npos);
}

TAVIXNET_TEST(http3_config_flags_default_off)
{
    const TavixNetConfig cfg = TavixNetConfig::Default();
    TAVIXNET_REQUIRE(!cfg.enableHttp3);
    TAVIXNET_REQUIRE(!cfg.http3Only);
}
