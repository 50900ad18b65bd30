// What the probe sources include (never compiled).
#pragma once

long Pick(long value);

namespace probe {
int Pick(int value);
} // namespace probe
