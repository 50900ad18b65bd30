// A file-local kLimit in a namespace inside the header's.
namespace tavix::inner {
namespace {
int kLimit = 20;
} // namespace

int FirstLimit()
{
    return kLimit;
}
} // namespace tavix::inner
