#include "RefreshPhase.h"

namespace vyr
{

namespace
{
    // Qt rounds a coarse timer's expiry to an even millisecond, so the tick may come a
    // millisecond before or after the target; never before the mark itself.
    constexpr int target_ms = 3;
    constexpr int earliest_ms = 1;
    constexpr int latest_ms = 6;
} // namespace

int refreshRealignDelay(int ms_of_second, int interval_ms)
{
    const int phase = ms_of_second % interval_ms;
    if (phase >= earliest_ms && phase <= latest_ms)
        return -1;
    return (target_ms - phase + interval_ms) % interval_ms;
}

} // namespace vyr
