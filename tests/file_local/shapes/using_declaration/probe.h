// What the probe sources include (never compiled).
long Pick(long value);

namespace probe {
int Pick(int value);
} // namespace probe
