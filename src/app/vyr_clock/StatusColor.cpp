/*
 * Chooses the background colour and the next blink phase from one status check, following the
 * rules declared with statusVerdict().
 */
#include "StatusColor.h"

namespace vyr
{

namespace
{
    constexpr qint64 max_healthy_sync_age_ms = 9999;
    constexpr qint32 first_poor_stratum = 6;
    constexpr qint64 unhealthy_grace_ms = 10000;
} // namespace

StatusVerdict statusVerdict(
    bool connected, qint64 sync_age_ms, qint32 stratum, qint64 since_healthy_ms, bool show_red)
{
    StatusVerdict verdict;
    // The phase passes through unchanged while healthy or still within the grace.
    verdict.show_red = show_red;
    if (connected && sync_age_ms <= max_healthy_sync_age_ms) {
        verdict.healthy = true;
        verdict.color = stratum < first_poor_stratum ? Qt::lightGray : Qt::yellow;
    } else if (since_healthy_ms > unhealthy_grace_ms) {
        verdict.color = show_red ? Qt::darkRed : Qt::red;
        // Flipped, so successive unhealthy checks alternate red and dark red.
        verdict.show_red = !show_red;
    }
    return verdict;
}

} // namespace vyr
