// What the probe sources include (never compiled).
namespace tavix {
inline int kLimit = 10;
} // namespace tavix
