/*
 * Records the largest single allocation made while any AllocationWatch exists, through sanitizer
 * malloc hooks when built with them. The hooks are installed once, on first use; the watch count
 * gates recording, and the first watch alive resets the maximum.
 */
#include "AllocationWatch.h"

#include <atomic>

#ifdef VYR_FUZZ_ALLOCATION_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace vyr
{
namespace fuzz
{

    namespace
    {

        std::atomic<int> g_watches { 0 };
        std::atomic<std::size_t> g_largest { 0 };

#ifdef VYR_FUZZ_ALLOCATION_HOOKS
        void onMalloc(const volatile void *, std::size_t size)
        {
            if (g_watches.load(std::memory_order_relaxed) == 0)
                return;
            std::size_t seen = g_largest.load(std::memory_order_relaxed);
            // On failure compare_exchange_weak reloads seen, so the loop ends once size no longer
            // exceeds the stored maximum.
            while (size > seen && !g_largest.compare_exchange_weak(seen, size)) { }
        }

        void onFree(const volatile void *) { }

        bool installHooks()
        {
            return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        }
#else
        bool installHooks() { return false; }
#endif

        bool hooksInstalled()
        {
            static const bool installed = installHooks();
            return installed;
        }

    } // namespace

    AllocationWatch::AllocationWatch()
    {
        hooksInstalled();
        // Only the first outstanding watch resets, so nested watches share one maximum.
        if (g_watches.fetch_add(1) == 0)
            g_largest.store(0);
    }

    AllocationWatch::~AllocationWatch() { g_watches.fetch_sub(1); }

    bool AllocationWatch::isCounting() { return hooksInstalled(); }

    std::size_t AllocationWatch::largest() const { return g_largest.load(); }

} // namespace fuzz
} // namespace vyr
