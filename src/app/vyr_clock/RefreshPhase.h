// Where the window's refresh timer should tick: a few milliseconds after each mark of the wall
// clock that is a whole number of intervals into its second, so that the first tick after a
// second turns shows the new second at once. A timer keeps the phase it started with, which
// otherwise falls wherever the window happened to start, up to a whole interval late.
#pragma once

namespace vyr
{

// For a tick at `ms_of_second` (0 to 999) of the wall clock and an interval that divides 1000 ms:
// -1 when the tick lies 1 to 6 ms after a mark, else the delay in ms until 3 ms after the next
// mark, where the timer should be started again.
int refreshRealignDelay(int ms_of_second, int interval_ms);

} // namespace vyr
