// What the probe sources include (never compiled).
#pragma once

namespace tavix::probe_lib {
int Trim(int value);
} // namespace tavix::probe_lib
