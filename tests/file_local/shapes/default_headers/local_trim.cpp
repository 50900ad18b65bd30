// A file-local Trim in the namespace where StringUtil.h declares Trim (never
// compiled): the check given sources alone still reads the tree's headers.
namespace TavixCanvas {
namespace {
int Trim(int value)
{
    return value;
}
} // namespace

int UsesTrim()
{
    return Trim(1);
}
} // namespace TavixCanvas
