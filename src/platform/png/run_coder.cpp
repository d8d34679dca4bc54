#include "platform/png/run_coder.h"

namespace platform::png {

using deflate::kMaxMatch;
using deflate::kMinMatch;

template <class Out>
void RunCoder<Out>::row(const std::vector<std::uint8_t>& bytes, const std::vector<Step>& steps) {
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

template <class Out>
void RunCoder<Out>::copy_up_rows(std::uint64_t rows, std::uint64_t length, unsigned distance,
                                 unsigned then) {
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

template <class Out>
std::uint64_t RunCoder<Out>::up_rows_tail(std::uint64_t rows, std::uint64_t length,
                                          unsigned distance) const {
    const std::uint64_t total = rows * length;
    const std::uint64_t all = total + (open_at(distance) ? open_length_ : 0);
    const std::uint64_t rest = all % kMaxMatch;
    const std::uint64_t tail = rest >= kMinMatch ? rest : rest + kMinMatch;
    return all >= kMaxMatch + kMinMatch && tail <= total ? tail : 0;
}

template <class Out>
void RunCoder<Out>::repeat_row(const std::vector<std::uint8_t>& bytes, std::uint64_t times) {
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

template <class Out>
void RunCoder<Out>::copy(const std::vector<std::uint8_t>& bytes, unsigned distance) {
    flush();
    adler_.add_bytes(bytes);
    if (bytes.size() < kMinMatch) {
        literals(bytes);
        return;
    }
    emit_copies(bytes.size(), distance, true);
}

template <class Out>
void RunCoder<Out>::repeat_up_rows(std::uint64_t rows, std::uint64_t length) {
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

template <class Out>
void RunCoder<Out>::end_run() {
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

template <class Out>
void RunCoder<Out>::literals(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        out_.literal(b);
    }
}

template <class Out>
void RunCoder<Out>::copies(std::uint64_t length, unsigned distance, bool hold) {
    if (open_at(distance)) {
        length += open_length_;
        open_length_ = 0;
    }
    close_open();
    emit_copies(length, distance, hold);
}

template <class Out>
void RunCoder<Out>::close_open() {
    if (open_length_ > 0) {
        out_.match(open_length_, open_distance_);
        open_length_ = 0;
    }
}

template <class Out>
void RunCoder<Out>::emit_copies(std::uint64_t total, unsigned distance, bool hold) {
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

template class RunCoder<deflate::BlockWriter>;
template class RunCoder<deflate::TokenCounter>;

}  // namespace platform::png
