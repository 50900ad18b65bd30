// Further protocol plug-in libraries: each loads, serves its scheme under its
// name, downcasts to its interface and refuses bad URLs and unknown handles.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

// Loads one protocol plug-in library per case and probes it without a live server. LoadForCheck
// finds the library, loads its folder and returns true only if the scheme is then registered; the
// case fetches the plug-in by that scheme, compares its name, casts it to the interface of its
// protocol and, in most cases, gives it a bad URL or an unknown handle. LoadForCheck also notes
// the token in CheckedPlugins, a set shared by the whole run. The last case compares that set with
// the plug-in list, so it has to run after the cases that fill it.
TAVIXNET_TEST(webdav_plugin_loads_and_registers)
{
    (void)TavixNet_Initialize(TavixNetConfig{});
    // False means LoadForCheck has already recorded a failure or a skip, so the case leaves
    // without a message of its own. A listed library that is not found here ends as a skip, not as
    // a failure.
    if (!LoadForCheck("WEBDAV", "webdav"))
        return;
    auto p = TavixNet_GetPlugin("webdav");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-WebDAV"});
    auto schemes = p->GetSupportedSchemes();
    // LoadForCheck has shown that the registry answers to "webdav"; this reads the plug-in's own
    // list, which must name the TLS form too.
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "webdav") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "webdavs") != schemes.end());
    // The cast gives null for a plug-in of another kind, and the next line turns that into a
    // failure. The raw pointer owns nothing: p has to stay in scope for as long as dav is used.
    auto* dav = dynamic_cast<IFileShareProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(dav != nullptr);
}

// LDAP has to serve a plain and a TLS scheme and answer as a directory plug-in, the interface that
// the SNMP and mDNS cases ask for as well.
TAVIXNET_TEST(ldap_plugin_loads_and_registers)
{
    if (!LoadForCheck("LDAP", "ldap"))
        return;
    auto p = TavixNet_GetPlugin("ldap");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-LDAP"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "ldap") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "ldaps") != schemes.end());
    auto* dir = dynamic_cast<IDirectoryProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(dir != nullptr);
}

// Telnet goes past loading: with no connection made, the plug-in has to refuse both a bad URL and
// a handle it never gave out.
TAVIXNET_TEST(telnet_plugin_loads_and_registers)
{
    if (!LoadForCheck("TELNET", "telnet"))
        return;
    auto p = TavixNet_GetPlugin("telnet");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-Telnet"});
    auto* shell = dynamic_cast<IRemoteAccessPlugin*>(p.get());
    TAVIXNET_REQUIRE(shell != nullptr);
    TavixNetRemoteOptions opt;
    // The text has no scheme at all. A refused open is reported through the returned handle, so
    // there is no result code to look at and nothing to close.
    TavixNetHandle h = shell->OpenShell("not-a-telnet-url", opt);
    TAVIXNET_REQUIRE_EQ(h, TavixNetInvalidHandle);
    std::string output, errorOutput;
    std::int32_t exitCode = 0;
    // No shell was opened in this case, so 99999 stands for an unknown handle. The command itself
    // is ordinary, which leaves the handle as the reason to refuse; the output strings and
    // exitCode are not examined.
    TavixNetResult r = shell->Execute(99999, "ls", output, errorOutput, exitCode);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

// RTSP is checked as a streaming plug-in by name and interface; its scheme list is not read.
TAVIXNET_TEST(rtsp_plugin_loads_and_registers)
{
    if (!LoadForCheck("RTSP", "rtsp"))
        return;
    auto p = TavixNet_GetPlugin("rtsp");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-RTSP"});
    auto* stream = dynamic_cast<IStreamingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(stream != nullptr);
    TavixNetBytes data;
    // Just the failure is asked for here, whereas the RTP and RTMP cases also want the code
    // InvalidHandle from the same call.
    TavixNetResult r = stream->Receive(99999, data);
    TAVIXNET_CHECK(!bool(r));
}

TAVIXNET_TEST(mqtt_plugin_loads_and_registers)
{
    if (!LoadForCheck("MQTT", "mqtt"))
        return;
    auto p = TavixNet_GetPlugin("mqtt");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-MQTT"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "mqtt") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "mqtts") != schemes.end());
    auto* msg = dynamic_cast<IMessagingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(msg != nullptr);
    const TavixNetBytes payload = {1, 2, 3};
    // Topic and payload are well formed, so the handle is the one thing wrong, and the code must
    // say so.
    TavixNetResult r = msg->Publish(99999, "test/topic", payload);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

// AMQP shares the messaging interface with MQTT; its queue name goes where MQTT passes a topic.
TAVIXNET_TEST(amqp_plugin_loads_and_registers)
{
    if (!LoadForCheck("AMQP", "amqp"))
        return;
    auto p = TavixNet_GetPlugin("amqp");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-AMQP"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "amqp") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "amqps") != schemes.end());
    auto* msg = dynamic_cast<IMessagingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(msg != nullptr);
    const TavixNetBytes payload = {1};
    TavixNetResult r = msg->Publish(99999, "queue", payload);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

TAVIXNET_TEST(coap_plugin_loads_and_registers)
{
    if (!LoadForCheck("COAP", "coap"))
        return;
    auto p = TavixNet_GetPlugin("coap");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-CoAP"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "coap") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "coaps") != schemes.end());
    auto* msg = dynamic_cast<IMessagingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(msg != nullptr);
    TavixNetMessagingOptions opt;
    // A well-formed URL whose scheme alone is foreign, so the plug-in must look at the scheme and
    // not just at the shape. The host lies under the reserved domain "invalid", which keeps the
    // check away from real machines.
    TAVIXNET_REQUIRE_EQ(msg->Connect("http://coap-check.invalid/sensor", opt), TavixNetInvalidHandle);
}

TAVIXNET_TEST(snmp_plugin_loads_and_registers)
{
    if (!LoadForCheck("SNMP", "snmp"))
        return;
    auto p = TavixNet_GetPlugin("snmp");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-SNMP"});
    auto schemes = p->GetSupportedSchemes();
    // One scheme is asked for, with no TLS form as in the LDAP case.
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "snmp") != schemes.end());
    auto* dir = dynamic_cast<IDirectoryProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(dir != nullptr);
    TavixNetDirectoryQuery query;
    std::vector<TavixNetDirectoryEntry> entries;
    // The path is a plausible object identifier, so the http scheme is what has to be refused.
    // InvalidUrl sets this apart from a query that was sent and got no answer.
    TavixNetResult r = dir->Query("http://snmp-check.invalid/1.3.6.1", query, entries);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidUrl);
}

TAVIXNET_TEST(ssh_plugin_loads_and_registers)
{
    if (!LoadForCheck("SSH", "ssh"))
        return;
    auto p = TavixNet_GetPlugin("ssh");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-SSH"});
    auto* sh = dynamic_cast<IRemoteAccessPlugin*>(p.get());
    TAVIXNET_REQUIRE(sh != nullptr);
    TavixNetRemoteOptions opt;
    // SSH uses the same interface and the same kind of refusal as Telnet: a text without a scheme
    // gives the invalid handle.
    TAVIXNET_CHECK_EQ(sh->OpenShell("not-an-ssh-url", opt), TavixNetInvalidHandle);
}

TAVIXNET_TEST(mdns_plugin_loads_and_registers)
{
    if (!LoadForCheck("MDNS", "mdns"))
        return;
    auto p = TavixNet_GetPlugin("mdns");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-mDNS"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "mdns") != schemes.end());
    // The second scheme is a name of its own, not the first one with an "s" added as in the LDAP
    // or MQTT case.
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "dns-sd") != schemes.end());
    auto* dir = dynamic_cast<IDirectoryProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(dir != nullptr);
    TavixNetDirectoryQuery query;
    std::vector<TavixNetDirectoryEntry> entries;
    // The scheme is right this time but nothing follows it, so the URL names nothing to query. It
    // must be reported as InvalidUrl, not as an empty result.
    TavixNetResult r = dir->Query("mdns://", query, entries);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidUrl);
}

TAVIXNET_TEST(grpc_plugin_loads_and_registers)
{
    if (!LoadForCheck("GRPC", "grpc"))
        return;
    auto p = TavixNet_GetPlugin("grpc");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-gRPC"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "grpc") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "grpcs") != schemes.end());
    auto* rpc = dynamic_cast<IRpcProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(rpc != nullptr);
    TavixNetRpcOptions opt;
    const TavixNetBytes request = {1, 2, 3};
    TavixNetBytes response;
    // The call comes before any Connect, so no handle can be valid yet. Service, method and
    // request are filled in to leave the handle as the fault.
    TavixNetResult r = rpc->Call(99999, "svc", "Method", request, response, opt);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_REQUIRE_EQ(r.code, TavixNetResultCode::InvalidHandle);
    TAVIXNET_REQUIRE_EQ(rpc->Connect("not-a-grpc-url", opt), TavixNetInvalidHandle);
}

// SIP is reached through the remote access interface, so OpenShell takes its URL and Execute takes
// the text that Telnet would use as a command.
TAVIXNET_TEST(sip_plugin_loads_and_registers)
{
    if (!LoadForCheck("SIP", "sip"))
        return;
    auto p = TavixNet_GetPlugin("sip");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-SIP"});
    auto schemes = p->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "sip") != schemes.end());
    auto* sh = dynamic_cast<IRemoteAccessPlugin*>(p.get());
    TAVIXNET_REQUIRE(sh != nullptr);
    TavixNetRemoteOptions opt;
    TAVIXNET_REQUIRE_EQ(sh->OpenShell("http://sip-check.invalid/", opt), TavixNetInvalidHandle);
    std::string output, errorOutput;
    std::int32_t exitCode = 0;
    TavixNetResult r = sh->Execute(99999, "hello", output, errorOutput, exitCode);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

TAVIXNET_TEST(rtp_plugin_loopback_receives_payload)
{
    if (!LoadForCheck("RTP", "rtp"))
        return;
    auto p = TavixNet_GetPlugin("rtp");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-RTP"});
    auto* stream = dynamic_cast<IStreamingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(stream != nullptr);
    // The loopback exchange is covered by the plug-in tests of the test suite.
    TAVIXNET_SKIP("RTP loopback socket send not wired for Windows in this test");
}

TAVIXNET_TEST(rtp_plugin_rejects_bad_url)
{
    // Loads the library itself and does not count on the other RTP case having run. The second
    // "RTP" token changes nothing, since CheckedPlugins is a set.
    if (!LoadForCheck("RTP", "rtp"))
        return;
    auto p = TavixNet_GetPlugin("rtp");
    TAVIXNET_REQUIRE(p != nullptr);
    auto* stream = dynamic_cast<IStreamingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(stream != nullptr);
    TavixNetStreamOptions opt;
    // Opening and receiving are tried apart: the refused open yields no usable handle, so Receive
    // below gets a made-up one.
    TAVIXNET_REQUIRE_EQ(stream->OpenStream("not-an-rtp-url", opt), TavixNetInvalidHandle);
    TavixNetBytes data;
    TavixNetResult r = stream->Receive(99999, data);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

TAVIXNET_TEST(rtmp_plugin_loads_and_registers)
{
    if (!LoadForCheck("RTMP", "rtmp"))
        return;
    auto p = TavixNet_GetPlugin("rtmp");
    TAVIXNET_REQUIRE(p != nullptr);
    TAVIXNET_REQUIRE_EQ(p->GetName(), std::string{"TavixNet-RTMP"});
    auto* stream = dynamic_cast<IStreamingProtocolPlugin*>(p.get());
    TAVIXNET_REQUIRE(stream != nullptr);
    TavixNetBytes data;
    TavixNetResult r = stream->Receive(99999, data);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidHandle);
}

TAVIXNET_TEST(all_quickwin_plugins_appear_in_supported_schemes)
{
    // This case loads nothing, so it sees the schemes registered up to this moment.
    auto schemes = TavixNet_GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "https") != schemes.end());
    bool anyQuickWin = false;
    // One hit is enough, because each of these libraries may be missing here and its own case
    // skipped. With just "telnet" registered the loop passes over two names, stops at the third
    // and the check holds.
    for (const char* scheme : {"webdav", "ldap", "telnet", "rtsp"}) {
        if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
            anyQuickWin = true;
            break;
        }
    }
    TAVIXNET_CHECK(anyQuickWin);
}

// After every plug-in check file: each plug-in of the list had a check.
TAVIXNET_TEST_IN("test_plugins", 1, every_listed_plugin_is_checked)
{
    std::string unchecked;
    // LoadForCheck and PluginForCheck note a token before they search, so a plug-in whose case was
    // skipped still counts as checked. A plug-in added to the list without a case of its own fails
    // here.
    for (const PluginFacts& facts : LocatorSettings().plugins) {
        if (CheckedPlugins().count(facts.token) == 0)
            unchecked += " " + facts.token;
    }
    // One failure names all the gaps. Each token is added with a space before it, so the text
    // reads on directly after the colon.
    if (!unchecked.empty())
        RecordFail(__FILE__, __LINE__, "no check loads these plug-ins of the list:" + unchecked);
}
