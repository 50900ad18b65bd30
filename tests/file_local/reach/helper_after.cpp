// A later source of the batch (never compiled): its call Trim(1) meant its own
// Trim(long), but after directive_first.cpp's using-directive it reaches the
// better match tavix::probe_lib::Trim(int).
namespace {
long Trim(long value)
{
    return value - 1;
}
} // namespace

long AfterUses()
{
    return Trim(1);
}
