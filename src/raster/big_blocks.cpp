// Large blocks on huge pages.
//
// A track of a million vertices lives in lists of tens of megabytes (its vertices, the view's
// projected copy, a million vertex dots), and such lists are made anew on every edit and every
// entry into the track editor. Fresh memory is mapped 4 KB at a time on first touch, and on
// virtual machines each of those faults is expensive: placing the dots of a million-vertex
// track spent most of its time in them. Blocks of 4 MB or more are therefore advised to the
// kernel as huge-page memory, which maps them 2 MB at a time. Everything else about allocation
// stays as it is: the block still comes from malloc and goes back through free, so the
// standard operator delete matches it.
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t big_block = std::size_t(4) << 20;

void* allocate(std::size_t size)
{
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) {
#ifdef __linux__
            if (size >= big_block) {
                // Only whole 2 MB pages inside the block can be huge; the advice is a hint
                // and its failure (a kernel without huge pages) changes nothing.
                const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
                const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(huge_page - 1);
                if (end > begin)
                    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
            }
#endif
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}
