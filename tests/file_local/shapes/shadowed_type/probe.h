// What the probe sources include (never compiled).
namespace tavix {
struct Item {
    int value = 1;
};
} // namespace tavix
