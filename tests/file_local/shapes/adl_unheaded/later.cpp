// A function of app that no header declares: at the batch's end, argument-
// dependent lookup for first.cpp's app::Id finds it, an exact match.
namespace app {
struct Id;

int Describe(const Id&)
{
    return 2;
}
} // namespace app

int FirstShows();

long LaterResult()
{
    return FirstShows();
}
