// netcheck's check frame: case registration, checks and the shared run state.
// Header-only; the runner's main lives in netcheck_main.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavixnet_test {

// The check files run in this order, whatever order the build initialises
// them in. A file not listed here runs after all listed ones.
inline constexpr std::string_view kCheckFileOrder[] = {
    "test_websocket",    "test_sse",         "test_extra_plugins", "test_jmap_plugin", "test_pop3_plugin",
    "test_imap_mailbox", "test_imap_plugin", "test_smtp_plugin",   "test_oauth2",      "test_loopback",
    "test_ftp_parser",   "test_dns_format",  "test_plugins",       "test_result",      "test_headers",
    "test_mime",         "test_url",
};

struct Entry {
    std::string name;
    std::function<void()> fn;
    std::size_t fileRank = 0;
    int part = 0; // order of the sources within one check file's group
};

inline std::vector<Entry>& Registry()
{
    static std::vector<Entry> registry;
    return registry;
}

// Position of a check file (given as its source path) in kCheckFileOrder.
inline std::size_t CheckFileRank(std::string_view path)
{
    std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    std::size_t dot = path.find('.');
    if (dot != std::string_view::npos)
        path = path.substr(0, dot);
    const auto* begin = std::begin(kCheckFileOrder);
    const auto* end = std::end(kCheckFileOrder);
    return static_cast<std::size_t>(std::find(begin, end, path) - begin);
}

// Registers one case: after every case of its own and of earlier files, before
// the cases of later files, so the order does not depend on initialisation order.
// A source may join the group of another check file (`group`, ranked like a file
// name): its cases run among that file's, whose own sources are part 0, ordered
// by `part` (negative: before them, positive: after them).
struct Reg {
    Reg(const std::string& name, std::function<void()> fn, const char* file = "", const char* group = nullptr,
        int part = 0)
    {
        auto& registry = Registry();
        const std::size_t rank = CheckFileRank(group != nullptr ? group : file);
        auto pos = std::upper_bound(registry.begin(), registry.end(), Entry{{}, {}, rank, part},
                                    [](const Entry& a, const Entry& b) {
                                        return a.fileRank < b.fileRank || (a.fileRank == b.fileRank && a.part < b.part);
                                    });
        registry.insert(pos, Entry{name, std::move(fn), rank, part});
    }
};

inline std::string g_currentName;
inline bool g_currentFailed = false;
inline bool g_currentSkipped = false;
inline int g_passed = 0;
inline int g_failed = 0;
inline int g_skipped = 0;

inline void RecordFail(const char* file, int line, const std::string& text)
{
    g_currentFailed = true;
    std::fprintf(stderr, "\n    FAIL %s:%d  %s", file, line, text.c_str());
}

inline void RecordSkip(const std::string& reason)
{
    g_currentSkipped = true;
    std::fprintf(stderr, "\n    SKIP: %s", reason.c_str());
}

template <typename T> void WriteValue(std::ostream& os, const T& value)
{
    if constexpr (std::is_enum_v<T>)
        os << static_cast<long long>(value);
    else
        os << value;
}

template <typename A, typename B> std::string EqMessage(const char* expression, const A& actual, const B& expected)
{
    std::ostringstream os;
    os << expression << "  (actual: ";
    WriteValue(os, actual);
    os << "  vs expected: ";
    WriteValue(os, expected);
    os << ")";
    return os.str();
}

// Runs every registered case and prints the report; returns the exit code.
int RunAll();

} // namespace tavixnet_test

#define TAVIXNET_TEST(name)                                                                                            \
    static void tavixnet_test_##name();                                                                                \
    static ::tavixnet_test::Reg tavixnet_reg_##name(#name, &tavixnet_test_##name, __FILE__);                           \
    static void tavixnet_test_##name()

// A case of a source that joins check file `group` (e.g. "test_jmap_plugin") as
// its part `part`; see Reg.
#define TAVIXNET_TEST_IN(group, part, name)                                                                            \
    static void tavixnet_test_##name();                                                                                \
    static ::tavixnet_test::Reg tavixnet_reg_##name(#name, &tavixnet_test_##name, __FILE__, group, part);              \
    static void tavixnet_test_##name()

#define TAVIXNET_REQUIRE(cond)                                                                                         \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            ::tavixnet_test::RecordFail(__FILE__, __LINE__, #cond);                                                    \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

#define TAVIXNET_CHECK(cond)                                                                                           \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::tavixnet_test::RecordFail(__FILE__, __LINE__, #cond);                                                    \
    } while (0)

#define TAVIXNET_REQUIRE_EQ(actual, expected)                                                                          \
    do {                                                                                                               \
        const auto& tavixnet_actual_ = (actual);                                                                       \
        const auto& tavixnet_expected_ = (expected);                                                                   \
        if (!(tavixnet_actual_ == tavixnet_expected_)) {                                                               \
            ::tavixnet_test::RecordFail(                                                                               \
                __FILE__, __LINE__,                                                                                    \
                ::tavixnet_test::EqMessage(#actual " == " #expected, tavixnet_actual_, tavixnet_expected_));           \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)

#define TAVIXNET_SKIP(reason)                                                                                          \
    do {                                                                                                               \
        ::tavixnet_test::RecordSkip(reason);                                                                           \
        return;                                                                                                        \
    } while (0)
