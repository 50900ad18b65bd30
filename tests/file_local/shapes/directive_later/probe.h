// What the probe sources include (never compiled).
namespace tavix::probe_lib {
int Trim(int value);
} // namespace tavix::probe_lib
