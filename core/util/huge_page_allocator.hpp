#pragma once
// Memory for the ledger's largest table. Header only; the huge-page advice is Linux's and is left out
// where MADV_HUGEPAGE is not defined.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace harlune {

// An allocator for large arrays that live long and are read at random (the ledger's balance
// slots). Blocks of 2 MiB and more are aligned to 2 MiB and marked for transparent huge pages
// where the system offers them: filling the array then takes far fewer page faults, and every
// later lookup fewer TLB misses. Smaller blocks come from the ordinary heap. Stateless.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);  // std::vector keeps n below max_size()
        if (bytes < kHugePage) return std::allocator<T>().allocate(n);
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without it the pages stay small
#endif
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < kHugePage) return std::allocator<T>().deallocate(p, n);
        std::free(p);
    }

    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) {
        return true;
    }
};

}  // namespace harlune
