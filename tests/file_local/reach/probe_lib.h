// What the probe sources include: functions a library declares (never compiled).
namespace tavix::probe_lib {
int Trim(int value);
} // namespace tavix::probe_lib

namespace tavix::probe {
int Format(int value);
} // namespace tavix::probe
