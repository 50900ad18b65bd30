// Alone, Show(1) calls ::Show(long); after first.cpp's header, app's
// directive brings probe_lib::Show(int) into the same lookup.
long Show(long)
{
    return 2;
}

namespace app {
long LaterShows()
{
    return Show(1);
}
} // namespace app

long LaterResult()
{
    return app::LaterShows();
}
