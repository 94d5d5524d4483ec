// Global operator new and delete for the tests of the graphical classes:
// the allocation is malloc's, as the library's own, and each one is counted
// while it lives. The libraries' own calls come here too, so the count sees
// what the toolkit allocates for the code under test.

#include "LiveAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_live { 0 };

void* allocate(std::size_t p_uSize)
{
    void* memory = std::malloc(p_uSize == 0 ? 1 : p_uSize);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    g_live.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void* allocate(std::size_t p_uSize, const std::nothrow_t&) noexcept
{
    void* memory = std::malloc(p_uSize == 0 ? 1 : p_uSize);
    if (memory != nullptr) {
        g_live.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

void release(void* p_pMemory) noexcept
{
    if (p_pMemory != nullptr) {
        g_live.fetch_sub(1, std::memory_order_relaxed);
        std::free(p_pMemory);
    }
}

} // namespace

long long guitest::liveAllocations()
{
    return g_live.load(std::memory_order_relaxed);
}

void* operator new(std::size_t p_uSize)
{
    return allocate(p_uSize);
}

void* operator new[](std::size_t p_uSize)
{
    return allocate(p_uSize);
}

void* operator new(std::size_t p_uSize, const std::nothrow_t& p_kTag) noexcept
{
    return allocate(p_uSize, p_kTag);
}

void* operator new[](std::size_t p_uSize, const std::nothrow_t& p_kTag) noexcept
{
    return allocate(p_uSize, p_kTag);
}

void operator delete(void* p_pMemory) noexcept
{
    release(p_pMemory);
}

void operator delete[](void* p_pMemory) noexcept
{
    release(p_pMemory);
}

void operator delete(void* p_pMemory, std::size_t) noexcept
{
    release(p_pMemory);
}

void operator delete[](void* p_pMemory, std::size_t) noexcept
{
    release(p_pMemory);
}

void operator delete(void* p_pMemory, const std::nothrow_t&) noexcept
{
    release(p_pMemory);
}

void operator delete[](void* p_pMemory, const std::nothrow_t&) noexcept
{
    release(p_pMemory);
}
