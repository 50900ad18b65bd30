// A file-local Trim(long) of the first source.
namespace {
long Trim(long value)
{
    return value - 1;
}
} // namespace

long FirstTrims()
{
    return Trim(5L);
}
