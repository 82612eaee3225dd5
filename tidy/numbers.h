// The numbers of one object, four bytes each: a whole number from 0 to
// 2^32 - 1 exactly, anything else as the float it will be written as. Counts
// and indices stay exact and a mesh takes half the memory of doubles. Objects
// whose numbers are used as doubles (frame matrices) keep them whole.
// Kept in blocks of 64Ki numbers, so that a big mesh grows without copies.
#ifndef TAMRELIN_TIDY_NUMBERS_H
#define TAMRELIN_TIDY_NUMBERS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tidy {

// What reading a file may keep in memory, in bytes: the object tree's numbers
// and objects and the merged mesh. An inflated file's numbers may keep many
// times the bytes they came in; past the budget the file is refused.
class KeptBudget {
public:
    explicit KeptBudget(uint64_t bytes) : most_(bytes), left_(bytes) {}
    // Throws TidyError when the bytes are more than are left.
    void take(uint64_t bytes) {
        if (bytes > left_) exceeded();
        left_ -= bytes;
    }

private:
    [[noreturn]] void exceeded() const;
    uint64_t most_, left_;
};

class Numbers {
public:
    explicit Numbers(bool exact = false, KeptBudget* budget = nullptr) : exact_(exact), budget_(budget) {}

    static bool is_whole(double v) {
        return v >= 0 && v <= 4294967295.0 && double(uint32_t(v)) == v;
    }

    void push(double v) {
        if (exact_) {
            push_double(v);
            return;
        }
        if (is_whole(v)) return push_cell(uint32_t(v), true);
        float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        push_cell(bits, false);
    }
    void push_whole(uint32_t u) {
        if (exact_) return push_double(double(u));
        push_cell(u, true);
    }

    size_t size() const { return exact_ ? doubles_.size() : size_; }
    bool exact() const { return exact_; }

    // The number as read, or, if it is not a whole number, the float it makes.
    double value(size_t i) const {
        if (exact_) return doubles_[i];
        const uint32_t c = cell(i);
        if (whole(i)) return double(c);
        float f;
        std::memcpy(&f, &c, 4);
        return double(f);
    }
    // Whether the number as read is a whole number from 0 to 2^32 - 1.
    bool whole(size_t i) const {
        if (exact_) return is_whole(doubles_[i]);
        const Block& b = blocks_[i >> BLOCK_BITS];
        const size_t j = i & (BLOCK - 1);
        return (b.whole[j >> 6] >> (j & 63)) & 1;
    }
    // A whole number, as whole(i) says it is.
    uint32_t count(size_t i) const { return exact_ ? uint32_t(doubles_[i]) : cell(i); }

    // f(count(i)) for each i in [first, last), in order, a block at a time
    // rather than a lookup a number: for runs known to be whole numbers.
    // With these walks (and finite_float inline) the scene of the 1M grid
    // reads in 460 ms, not 566 (medians of 6, 2026-12-31).
    template <typename F>
    void each_count(size_t first, size_t last, F f) const {
        if (exact_) {
            for (size_t i = first; i < last; ++i) f(uint32_t(doubles_[i]));
            return;
        }
        each_block(first, last, [&](const Block& b, size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) f(b.cells[t]);
        });
    }
    // f(float(value(i))) for each i in [first, last), in order, a block at a time.
    template <typename F>
    void each_float(size_t first, size_t last, F f) const {
        if (exact_) {
            for (size_t i = first; i < last; ++i) f(float(doubles_[i]));
            return;
        }
        each_block(first, last, [&](const Block& b, size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                const uint32_t c = b.cells[t];
                float v;
                if ((b.whole[t >> 6] >> (t & 63)) & 1) v = float(c);
                else std::memcpy(&v, &c, 4);
                f(v);
            }
        });
    }

    // As each_count and each_float, letting go of each block as the walk
    // passes its end: a reader that takes an object's numbers once, front to
    // back, never holds them twice. Numbers before `last` must not be asked
    // for again.
    template <typename F>
    void take_counts(size_t first, size_t last, F f) {
        take(first, last, [&](size_t from, size_t to) { each_count(from, to, f); });
    }
    template <typename F>
    void take_floats(size_t first, size_t last, F f) {
        take(first, last, [&](size_t from, size_t to) { each_float(from, to, f); });
    }
    // Lets go of every block that holds only numbers before i.
    void forget_before(size_t i) {
        for (size_t b = 0; b < blocks_.size() && ((b + 1) << BLOCK_BITS) <= i; ++b) {
            blocks_[b].cells.reset();
            blocks_[b].whole.reset();
        }
        if (exact_ && i >= doubles_.size()) doubles_ = std::vector<double>();
    }

    // Gives back what the last block holds beyond its numbers.
    void shrink() {
        doubles_.shrink_to_fit();
        if (blocks_.empty()) return;
        const size_t used = size_ - ((blocks_.size() - 1) << BLOCK_BITS);
        if (used < blocks_.back().capacity) resize_last(used);
    }

    // A number already in its four bytes: the whole number, or the float's bits.
    void push_cell(uint32_t c, bool is_whole_number) {
        const size_t j = size_ & (BLOCK - 1);
        if (j == 0 || j == blocks_.back().capacity) grow(j);
        Block& b = blocks_.back();
        b.cells[j] = c;
        uint64_t& w = b.whole[j >> 6];
        if ((j & 63) == 0) w = 0;
        w |= uint64_t(is_whole_number) << (j & 63);
        ++size_;
    }

    // n cells and their whole-number bits (bit i of whole[i / 64]), as n
    // calls of push_cell would add them.
    void append(const uint32_t* cells, const uint64_t* whole, size_t n) {
        for (size_t i = 0; i < n;) {
            const size_t j = size_ & (BLOCK - 1);
            if (j == 0 || j == blocks_.back().capacity) grow(j);
            Block& b = blocks_.back();
            const size_t take = std::min(n - i, b.capacity - j);
            std::memcpy(b.cells.get() + j, cells + i, take * sizeof(uint32_t));
            for (size_t t = 0; t < take;) {
                // Up to the next word of the block's bits at a time.
                const size_t d = j + t, s = i + t;
                const size_t k = std::min(take - t, 64 - (d & 63));
                uint64_t v = whole[s >> 6] >> (s & 63);
                if ((s & 63) != 0 && (s & 63) + k > 64) v |= whole[(s >> 6) + 1] << (64 - (s & 63));
                if (k < 64) v &= (uint64_t(1) << k) - 1;
                uint64_t& w = b.whole[d >> 6];
                if ((d & 63) == 0) w = 0;
                w |= v << (d & 63);
                t += k;
            }
            size_ += take;
            i += take;
        }
    }

private:
    static constexpr size_t BLOCK_BITS = 16, BLOCK = size_t(1) << BLOCK_BITS;

    void push_double(double v) {
        if (budget_ && doubles_.size() == doubles_.capacity())
            budget_->take(std::max<size_t>(doubles_.capacity(), 1) * sizeof(double));
        doubles_.push_back(v);
    }

    // Room past j, the last block's full count (0: a new block is due).
    void grow(size_t j) {
        if (j == 0) blocks_.emplace_back();
        // The first block of an object grows from small; the others are whole.
        resize_last(blocks_.size() == 1 ? (j == 0 ? 16 : 2 * j) : BLOCK);
    }
    struct Block {
        std::unique_ptr<uint32_t[]> cells;
        std::unique_ptr<uint64_t[]> whole;  // a bit a number: its cell is whole
        size_t capacity = 0;
    };

    // g(block, from, to) for the cells [from, to) of each block [first, last) covers.
    template <typename G>
    void each_block(size_t first, size_t last, G g) const {
        while (first < last) {
            const size_t j = first & (BLOCK - 1), k = std::min(last - first, BLOCK - j);
            g(blocks_[first >> BLOCK_BITS], j, j + k);
            first += k;
        }
    }

    template <typename W>
    void take(size_t first, size_t last, W walk) {
        while (first < last) {
            const size_t end = std::min(last, ((first >> BLOCK_BITS) + 1) << BLOCK_BITS);
            walk(first, end);
            forget_before(end);
            first = end;
        }
    }

    uint32_t cell(size_t i) const { return blocks_[i >> BLOCK_BITS].cells[i & (BLOCK - 1)]; }

    void resize_last(size_t capacity) {
        Block& b = blocks_.back();
        if (budget_ && capacity > b.capacity)
            budget_->take((capacity - b.capacity) * sizeof(uint32_t) + (capacity - b.capacity + 63) / 64 * 8);
        const size_t used = size_ - ((blocks_.size() - 1) << BLOCK_BITS);
        std::unique_ptr<uint32_t[]> cells(new uint32_t[capacity]);
        std::unique_ptr<uint64_t[]> whole(new uint64_t[(capacity + 63) / 64]);
        if (used) {
            std::memcpy(cells.get(), b.cells.get(), used * sizeof(uint32_t));
            std::memcpy(whole.get(), b.whole.get(), (used + 63) / 64 * sizeof(uint64_t));
        }
        b.cells = std::move(cells);
        b.whole = std::move(whole);
        b.capacity = capacity;
    }

    bool exact_;
    KeptBudget* budget_;
    size_t size_ = 0;
    std::vector<Block> blocks_;
    std::vector<double> doubles_;
};

}  // namespace tidy

#endif
