// The coder from runs, rows and copies to deflate tokens, with the open match and Adler-32.
// It knows nothing of PNG chunks, module sizes or which rows are written how.
#pragma once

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
    void row(const std::vector<std::uint8_t>& bytes, const std::vector<Step>& steps) {
        adler_.add_bytes(bytes);
        std::size_t p = 0;
        for (const Step& step : steps) {
            if (step.length == 1) {
                close_open();
                out_.literal(bytes[p]);
            } else {
                copies(step.length, step.distance, true);
            }
            p += step.length;
        }
    }

    // The distance of the match held open after the last row, or 0.
    unsigned open_distance() const { return open_length_ > 0 ? open_distance_ : 0; }

    // `rows` Up rows of zeros, `length` bytes each, as a copy of what stands `distance` bytes
    // before them, which are such rows too; held open for the next row. With `then` (another
    // such distance), the last match copies from there instead, where up_rows_tail() says it
    // can without a match more: the next row may run on further at that distance.
    void copy_up_rows(std::uint64_t rows, std::uint64_t length, unsigned distance,
                      unsigned then = 0) {
        end_run();
        adler_.add_repeats(2, 2 * length, length, rows);
        const std::uint64_t tail = up_rows_tail(rows, length, distance);
        if (then == 0 || then == distance || tail == 0) {
            copies(rows * length, distance, true);
            return;
        }
        copies(rows * length - tail, distance, false);
        emit_copies(tail, then, true);
    }
    // The bytes of the last match that copy_up_rows() would write, where the matches before it
    // are as many as they are anyway and it lies inside the Up rows; else 0.
    std::uint64_t up_rows_tail(std::uint64_t rows, std::uint64_t length, unsigned distance) const {
        const std::uint64_t total = rows * length;
        const std::uint64_t all = total + (open_at(distance) ? open_length_ : 0);
        const std::uint64_t rest = all % kMaxMatch;
        const std::uint64_t tail = rest >= kMinMatch ? rest : rest + kMinMatch;
        return all >= kMaxMatch + kMinMatch && tail <= total ? tail : 0;
    }
    // `times` more copies of the row just written, each copying the one before.
    void repeat_row(const std::vector<std::uint8_t>& bytes, std::uint64_t times) {
        if (times == 0) {
            return;
        }
        adler_.add_copies(bytes, times);
        end_run();
        const auto distance = static_cast<unsigned>(bytes.size());
        // A row that ended copying the row above has its repetitions go on with that match.
        if (times * bytes.size() < kMinMatch && !open_at(distance)) {
            close_open();
            for (std::uint64_t t = 0; t < times; ++t) {
                literals(bytes);
            }
            return;
        }
        copies(times * bytes.size(), distance, true);
    }

    // `bytes` once more, as a copy of what stands `distance` bytes before.
    void copy(const std::vector<std::uint8_t>& bytes, unsigned distance) {
        flush();
        adler_.add_bytes(bytes);
        if (bytes.size() < kMinMatch) {
            literals(bytes);
            return;
        }
        emit_copies(bytes.size(), distance, true);
    }

    // `rows` more copies of the Up row of zeros just written, `length` <= 32 KiB bytes each
    // (the filter byte 2, then zeros). Every match is as long as a match can be: one whose 258
    // bytes and the byte before them are zeros copies at distance 1; one that takes in a filter
    // byte copies the row before. A single length symbol and no length extra bits cost less
    // than a run per row, and fewer matches than copies of whole rows.
    void repeat_up_rows(std::uint64_t rows, std::uint64_t length) {
        if (rows == 0) {
            return;
        }
        flush();
        adler_.add_repeats(2, 2 * length, length, rows);
        const std::uint64_t total = rows * length;
        const auto distance = static_cast<unsigned>(length);
        if (length <= kMaxMatch + 1) {
            // No 258 zeros follow a zero anywhere: every match copies the row before.
            emit_copies(total, distance);
            return;
        }
        // Offsets from the first copied filter byte; filter bytes stand at multiples of length,
        // and `phase` is the offset's distance from the last one (length > 259 > a match).
        std::uint64_t at = 0;
        std::uint64_t phase = 0;
        const auto emit = [&](std::uint64_t len) {
            const bool zeros = phase > 1 && length - phase >= len;
            out_.match(static_cast<unsigned>(len), zeros ? 1 : distance);
            at += len;
            phase += len;
            if (phase >= length) {
                phase -= length;
            }
        };
        while (total - at >= kMaxMatch + kMinMatch) {
            if (phase > 1) {
                // As many matches of zeros as fit before the next filter byte, at once.
                const std::uint64_t k =
                    std::min((length - phase) / kMaxMatch, (total - at - kMinMatch) / kMaxMatch);
                if (k > 0) {
                    out_.match(kMaxMatch, 1, k);
                    at += k * kMaxMatch;
                    phase += k * kMaxMatch;
                    continue;
                }
            }
            emit(kMaxMatch);
        }
        if (total - at > kMaxMatch) {
            emit(total - at - kMinMatch);
        }
        emit(total - at);
    }

  private:
    // Writes the run collected so far, if any, and leaves a match held open as it is: while a
    // run is collected none is (push() writes it before a run begins, and whatever holds one
    // ends the run first).
    void end_run() {
        if (pending_ == 0) {
            return;
        }
        // The byte before a run always differs from it, so each run opens with a literal.
        out_.literal(value_);
        const std::uint64_t rest = pending_ - 1;
        pending_ = 0;
        if (rest < kMinMatch) {
            for (std::uint64_t k = 0; k < rest; ++k) {
                out_.literal(value_);
            }
            return;
        }
        emit_copies(rest, 1);
    }

    void literals(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            out_.literal(b);
        }
    }

    bool open_at(unsigned distance) const { return open_length_ > 0 && open_distance_ == distance; }

    // `length` bytes at `distance`, lengthening the open match where it has that distance.
    void copies(std::uint64_t length, unsigned distance, bool hold) {
        if (open_at(distance)) {
            length += open_length_;
            open_length_ = 0;
        }
        close_open();
        emit_copies(length, distance, hold);
    }

    // Writes the match held open, if any.
    void close_open() {
        if (open_length_ > 0) {
            out_.match(open_length_, open_distance_);
            open_length_ = 0;
        }
    }

    // `total` bytes that repeat what stands `distance` bytes before them (total >= 3 or 0).
    // With `hold`, the last match stays open: close_open() or the next row writes it.
    void emit_copies(std::uint64_t total, unsigned distance, bool hold = false) {
        std::uint64_t full = total / kMaxMatch;
        std::uint64_t tail = total % kMaxMatch;
        if (tail != 0 && tail < kMinMatch && full > 0) {
            --full;  // 258 + 1 or 2 bytes become two matches of 3 and more
            tail += kMaxMatch;
        }
        if (hold && tail == 0 && full > 0) {
            --full;
            tail = kMaxMatch;
        }
        if (full > 0) {
            out_.match(kMaxMatch, distance, full);
        }
        if (tail > kMaxMatch) {
            out_.match(static_cast<unsigned>(tail - kMinMatch), distance);
            tail = kMinMatch;
        }
        if (tail > 0 && hold) {
            open_length_ = static_cast<unsigned>(tail);
            open_distance_ = distance;
        } else if (tail > 0) {
            out_.match(static_cast<unsigned>(tail), distance);
        }
    }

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
