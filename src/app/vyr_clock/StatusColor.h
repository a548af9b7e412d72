#pragma once

#include <QtGlobal>
#include <qnamespace.h>

#include <optional>

namespace vyr
{

// What one status check of the clock window decides.
struct StatusVerdict {
    // The service counts as healthy: the caller restarts its "since healthy" stopwatch.
    bool healthy = false;
    // The new background colour; empty when the background is to stay as it is.
    std::optional<Qt::GlobalColor> color;
    // Blink phase for the next check: false means the next blink step is red, true dark red.
    bool show_red = false;
};

// Decides the background of the clock window from the connection, the last state's sync age
// (milliseconds, signed: a negative age counts as healthy) and stratum, the milliseconds since
// the last healthy check, and the blink phase. Healthy means connected with a sync age of at
// most 9999 ms: light gray below stratum 6, yellow from 6 on. Otherwise, only once more than
// 10000 ms have passed since the last healthy check, red and dark red alternate, and the phase
// is carried across healthy spells.
StatusVerdict statusVerdict(
    bool connected, qint64 sync_age_ms, qint32 stratum, qint64 since_healthy_ms, bool show_red);

} // namespace vyr
