#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

// An immutable copy of a list, held as chunks that several copies may share. Copying a
// list that differs from an earlier copy only around an edit reuses every chunk before and
// after the edit, so fifty copies of a long track cost little more than one.
template <typename T>
class SharedList {
    static_assert(std::is_trivially_copyable_v<T>, "chunks are compared bytewise");

public:
    using Chunk = std::shared_ptr<const std::vector<T>>;
    static constexpr size_t chunk_size = 4096;

    size_t size() const { return size_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }

    std::vector<T> to_vector() const
    {
        std::vector<T> out;
        out.reserve(size_);
        for (const Chunk& c : chunks_)
            out.insert(out.end(), c->begin(), c->end());
        return out;
    }

    // A copy of `live`, sharing with `base` (when given) every chunk whose contents lie
    // unchanged at the start or at the end of `live`.
    static SharedList copy_of(const std::vector<T>& live, const SharedList* base = nullptr)
    {
        SharedList out;
        out.size_ = live.size();
        const size_t n = live.size();
        size_t front = 0;  // chunks of base reused at the start
        size_t start = 0;  // first element of live not covered by them
        size_t back = 0;   // chunks of base reused at the end
        size_t end = n;    // one past the last element of live not covered by them
        if (base) {
            const auto& bc = base->chunks_;
            while (front < bc.size() && same(*bc[front], live, start)) {
                start += bc[front]->size();
                ++front;
            }
            while (back + front < bc.size()) {
                const auto& c = *bc[bc.size() - 1 - back];
                if (c.size() > end - start || !same(c, live, end - c.size()))
                    break;
                end -= c.size();
                ++back;
            }
            out.chunks_.assign(bc.begin(), bc.begin() + std::ptrdiff_t(front));
        }
        out.append_pieces(live, start, end);
        if (base) {
            const auto& bc = base->chunks_;
            out.chunks_.insert(out.chunks_.end(), bc.end() - std::ptrdiff_t(back), bc.end());
        }
        return out;
    }

    // A copy of `live` that takes from `base` every chunk lying wholly in its first `front`
    // or its last `back` elements, which the caller knows to equal those of `live`; nothing
    // is compared.
    static SharedList copy_known(const std::vector<T>& live, const SharedList& base, size_t front, size_t back)
    {
        const auto& bc = base.chunks_;
        if (front + back > live.size() || front + back > base.size_)
            return copy_of(live);
        SharedList out;
        out.size_ = live.size();
        size_t head = 0, start = 0;  // chunks of base taken at the start, and the elements they hold
        while (head < bc.size() && start + bc[head]->size() <= front)
            start += bc[head++]->size();
        size_t tail = 0, end = 0;  // likewise at the end
        while (tail + head < bc.size() && end + bc[bc.size() - 1 - tail]->size() <= back)
            end += bc[bc.size() - 1 - tail++]->size();
        out.chunks_.assign(bc.begin(), bc.begin() + std::ptrdiff_t(head));
        out.append_pieces(live, start, live.size() - end);
        out.chunks_.insert(out.chunks_.end(), bc.end() - std::ptrdiff_t(tail), bc.end());
        return out;
    }

private:
    // The elements [at, end) of live as new chunks of nearly equal size, so that edits leave
    // no slivers.
    void append_pieces(const std::vector<T>& live, size_t at, size_t end)
    {
        const size_t middle = end - at;
        if (middle == 0)
            return;
        const size_t pieces = (middle + chunk_size - 1) / chunk_size;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t len = middle / pieces + (i < middle % pieces ? 1 : 0);
            chunks_.push_back(std::make_shared<const std::vector<T>>(live.begin() + std::ptrdiff_t(at),
                                                                      live.begin() + std::ptrdiff_t(at + len)));
            at += len;
        }
    }

    static bool same(const std::vector<T>& chunk, const std::vector<T>& live, size_t at)
    {
        return at + chunk.size() <= live.size() &&
               (chunk.empty() || std::memcmp(chunk.data(), live.data() + at, chunk.size() * sizeof(T)) == 0);
    }

    std::vector<Chunk> chunks_;
    size_t size_ = 0;
};
