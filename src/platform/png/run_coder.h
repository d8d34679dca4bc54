// The coder from runs, rows and copies to deflate tokens, with the open match and Adler-32.
// It knows nothing of PNG chunks, module sizes or which rows are written how.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/deflate.h"
#include "platform/png/container.h"
#include "platform/png/path.h"

namespace platform::png {

// Turns runs of byte values into deflate tokens for `Out` (literal(v), match(len, dist)).
// Adjacent runs of the same value merge, also across rows.
template <class Out>
class RunCoder {
  public:
    explicit RunCoder(Out& out) : out_(out) {}

    void push(std::uint8_t v, std::uint64_t n) {
        if (n == 0) {
            return;
        }
        adler_.add(v, n);
        if (pending_ > 0 && v == value_) {
            pending_ += n;
            return;
        }
        flush();
        value_ = v;
        pending_ = n;
    }

    // Writes the match held open and the run collected so far.
    void flush() {
        close_open();
        end_run();
    }

    // Before a distinct row is parsed: writes the run collected so far and gives the costs to
    // price the row with and the match held open, which the row's first match may lengthen.
    const deflate::Costs& begin_row() {
        end_run();
        return out_.costs();
    }
    OpenMatch open_match() const { return {open_length_, open_distance_}; }

    // A distinct row, or the part of it from byte `offset` on, as the steps of its parse
    // (after begin_row()): where its first is a match at the distance of the open one, the row
    // goes on copying the row above, and the two become one. Every match is held open, joined
    // or not: the row's last may go on in what follows it.
    void row(const std::vector<std::uint8_t>& bytes, const std::vector<Step>& steps);

    // The distance of the match held open after the last row, or 0.
    unsigned open_distance() const { return open_length_ > 0 ? open_distance_ : 0; }

    // `rows` Up rows of zeros, `length` bytes each, as a copy of what stands `distance` bytes
    // before them, which are such rows too; held open for the next row. With `then` (another
    // such distance), the last match copies from there instead, where up_rows_tail() says it
    // can without a match more: the next row may run on further at that distance.
    void copy_up_rows(std::uint64_t rows, std::uint64_t length, unsigned distance,
                      unsigned then = 0);
    // The bytes of the last match that copy_up_rows() would write, where the matches before it
    // are as many as they are anyway and it lies inside the Up rows; else 0.
    std::uint64_t up_rows_tail(std::uint64_t rows, std::uint64_t length, unsigned distance) const;
    // `times` more copies of the row just written, each copying the one before.
    void repeat_row(const std::vector<std::uint8_t>& bytes, std::uint64_t times);

    // `bytes` once more, as a copy of what stands `distance` bytes before.
    void copy(const std::vector<std::uint8_t>& bytes, unsigned distance);

    // `rows` more copies of the Up row of zeros just written, `length` <= 32 KiB bytes each
    // (the filter byte 2, then zeros). Every match is as long as a match can be: one whose 258
    // bytes and the byte before them are zeros copies at distance 1; one that takes in a filter
    // byte copies the row before. A single length symbol and no length extra bits cost less
    // than a run per row, and fewer matches than copies of whole rows.
    void repeat_up_rows(std::uint64_t rows, std::uint64_t length);

  private:
    // Writes the run collected so far, if any, and leaves a match held open as it is: while a
    // run is collected none is (push() writes it before a run begins, and whatever holds one
    // ends the run first).
    void end_run();

    void literals(const std::vector<std::uint8_t>& bytes);

    bool open_at(unsigned distance) const { return open_length_ > 0 && open_distance_ == distance; }

    // `length` bytes at `distance`, lengthening the open match where it has that distance.
    void copies(std::uint64_t length, unsigned distance, bool hold);

    // Writes the match held open, if any.
    void close_open();

    // `total` bytes that repeat what stands `distance` bytes before them (total >= 3 or 0).
    // With `hold`, the last match stays open: close_open() or the next row writes it.
    void emit_copies(std::uint64_t total, unsigned distance, bool hold = false);

  public:
    std::uint32_t adler() const { return adler_.value(); }

  private:
    Out& out_;
    std::uint8_t value_ = 0;
    std::uint64_t pending_ = 0;
    unsigned open_length_ = 0;  // 0: no match held open
    unsigned open_distance_ = 0;
    RunAdler adler_;
};

}  // namespace platform::png
