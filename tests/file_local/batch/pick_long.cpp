// One source of a batch the check must refuse (never compiled): with
// pick_int.cpp in one translation unit, pick_int.cpp's call Pick(1L) would reach
// this source's Pick.
#include <string>

#define OWN_MACRO 1 // undefined at the end: reaches no other source
#define KEPT_MACRO 2

namespace tavix::probe {
namespace {

[[nodiscard]] int Pick(long)
{
    return OWN_MACRO;
}

struct Reading {
    int value = KEPT_MACRO;
};

using Code = int; // the same alias in both: no clash

} // namespace

namespace scaling {
namespace {
int Scale(int v) // another namespace than pick_int.cpp's Scale: no clash
{
    return v * 2;
}
} // namespace
} // namespace scaling

} // namespace tavix::probe

[[gnu::noinline]] static std::string Counter()
{
    return "long";
}

#undef OWN_MACRO
