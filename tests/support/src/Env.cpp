// Environment overrides for tests.
#include "tavix_test/TempDir.h"

#include <cstdlib>
#include <cstring>

namespace tavix_test {

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string, so that the destructor
// can restore either state.
std::optional<std::string> Current(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void Apply(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

// Current reads name_ in the initializer list, so name_ has to be declared before previous_ in the
// class.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(Current(name_))
{
    Apply(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    // Nested overrides of one variable must end in reverse order, or an older value overwrites a
    // newer one.
    Apply(name_, previous_);
}

void EnsureLoopbackNoProxy()
{
    static constexpr const char* kLoopback = "127.0.0.1,localhost,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        const char* value = std::getenv(name);
        // A value that is already right is left alone, so later servers do not change the
        // environment while other threads read it.
        if (value == nullptr || std::strcmp(value, kLoopback) != 0)
            ::setenv(name, kLoopback, 1);
    }
}

} // namespace tavix_test
