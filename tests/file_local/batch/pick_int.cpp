// The other source of the batch the check must refuse (never compiled).
namespace tavix::probe {
namespace {

int Pick(int)
{
    return 2;
}

struct Reading {
    double value = 2.5;
};

using Code = int;

} // namespace

namespace sizes {
namespace {
int Scale(int v)
{
    return v * 3;
}
} // namespace
} // namespace sizes

int Uses()
{
    return Pick(1L) + sizes::Scale(1) + static_cast<int>(Reading{}.value) + Code{};
}

} // namespace tavix::probe

static int Counter()
{
    return 2;
}
