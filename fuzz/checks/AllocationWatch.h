// The largest single allocation made while a watch is alive.
//
// Counts only in the fuzz build, where the sanitizer runtime offers allocation hooks
// (VYR_FUZZ_ALLOCATION_HOOKS); elsewhere isCounting() is false and largest() stays 0, and the
// checks skip their allocation bounds.
#pragma once

#include <cstddef>

namespace vyr
{
namespace fuzz
{

    class AllocationWatch
    {
    public:
        AllocationWatch();
        ~AllocationWatch();
        AllocationWatch(const AllocationWatch &) = delete;
        AllocationWatch &operator=(const AllocationWatch &) = delete;

        static bool isCounting();
        // Bytes of the largest allocation since construction.
        std::size_t largest() const;
    };

} // namespace fuzz
} // namespace vyr
