// A file-local Describe for anything: at the batch's end, argument-dependent
// lookup for first.cpp's Id (of the same anonymous namespace) finds it, an
// exact match.
namespace {
template <class T> int Describe(const T&)
{
    return 2;
}
} // namespace

int LaterDescribes()
{
    return Describe(0.5);
}

int FirstShows();

long LaterResult()
{
    return FirstShows();
}
