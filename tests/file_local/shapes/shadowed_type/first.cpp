// A file-local Item in a namespace inside the header's.
namespace tavix::inner {
namespace {
struct Item {
    int value = 2;
};
} // namespace

int FirstItem()
{
    return Item{}.value;
}
} // namespace tavix::inner
