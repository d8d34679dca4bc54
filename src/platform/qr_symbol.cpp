#include "platform/qr_symbol.h"

#include <zint.h>

#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

constexpr int kLevelM = 2;       // zint's option_1 for QR: 1 = L, 2 = M, 3 = Q, 4 = H
constexpr int kAppliedMask = 0;  // the pattern zint is asked for; choose_mask() takes it from there

// zint evaluates all eight mask patterns itself, byte by byte, and that is nine tenths of its
// time for a large symbol. The encoder asks zint for one fixed pattern instead, derives the
// other seven symbols from it and scores them with zint's own penalty rule on 64 modules at a
// time; the winner is the symbol zint would have chosen.

// One symbol row, module c in bit c % 64 of word c / 64, in W words. Rows are kept in three
// (177 modules, the widest symbol, fit) and scored in as few as the symbol needs.
template <int W>
struct Bits {
    static constexpr int kWords = W;
    std::uint64_t w[kWords] = {};

    constexpr bool test(int c) const { return (w[c >> 6] >> (c & 63)) & 1u; }
    constexpr void set(int c, bool on) {
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        w[c >> 6] = on ? (w[c >> 6] | bit) : (w[c >> 6] & ~bit);
    }
    friend constexpr Bits operator&(Bits a, const Bits& b) {
        for (int i = 0; i < kWords; ++i) a.w[i] &= b.w[i];
        return a;
    }
    friend constexpr Bits operator|(Bits a, const Bits& b) {
        for (int i = 0; i < kWords; ++i) a.w[i] |= b.w[i];
        return a;
    }
    friend constexpr Bits operator^(Bits a, const Bits& b) {
        for (int i = 0; i < kWords; ++i) a.w[i] ^= b.w[i];
        return a;
    }
    friend constexpr Bits operator~(Bits a) {
        for (auto& word : a.w) word = ~word;
        return a;
    }
};
using Row = Bits<3>;

// Bit c of the result is bit c + j of `r` (1 <= j <= 63); bits shifted in from the right are 0.
template <int W>
Bits<W> ahead(const Bits<W>& r, int j) {
    Bits<W> out;
    for (int i = 0; i < W; ++i) {
        out.w[i] = r.w[i] >> j;
        if (i + 1 < W)
            out.w[i] |= r.w[i + 1] << (64 - j);
    }
    return out;
}

// Bit c of the result is bit c - j of `r` (1 <= j <= 63); bits before column 0 are `fill`.
template <int W>
Bits<W> behind(const Bits<W>& r, int j, bool fill) {
    Bits<W> out;
    for (int i = 0; i < W; ++i) {
        out.w[i] = r.w[i] << j;
        if (i > 0) {
            out.w[i] |= r.w[i - 1] >> (64 - j);
        } else if (fill) {
            out.w[i] |= (std::uint64_t{1} << j) - 1;
        }
    }
    return out;
}

// Set bits of a word, summed by pairs, nibbles and bytes: the baseline x86-64 target has no
// popcount instruction, and std::popcount then calls a slower library routine.
int bits(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

template <int W>
int count(const Bits<W>& r) {
    int n = 0;
    for (auto word : r.w) n += bits(word);
    return n;
}

// Columns 0 .. n - 1.
template <int W = 3>
Bits<W> first(int n) {
    Bits<W> r;
    for (int c = 0; c < n; ++c) r.set(c, true);
    return r;
}

using Rows = std::vector<Row>;

// ISO/IEC 18004 mask conditions in zint's formulation: true flips a data module. y is the row.
constexpr bool flips(int pattern, int y, int x) {
    switch (pattern) {
        case 0:
            return ((y + x) & 1) == 0;
        case 1:
            return (y & 1) == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (y + x) % 3 == 0;
        case 4:
            return (((y / 2) + (x / 3)) & 1) == 0;
        case 5:
            return (y * x) % 6 == 0;
        case 6:
            return ((((y * x) & 1) + ((y * x) % 3)) & 1) == 0;
        default:
            return ((((y + x) & 1) + ((y * x) % 3)) & 1) == 0;
    }
}

// Every condition repeats after 12 rows (4 for y / 2, 6 for y * x).
constexpr int kPatternRows = 12;
using PatternTable = std::array<std::array<Row, kPatternRows>, 8>;

constexpr PatternTable make_patterns() {
    PatternTable t{};
    for (int p = 0; p < 8; ++p) {
        for (int y = 0; y < kPatternRows; ++y) {
            for (int x = 0; x < Row::kWords * 64; ++x) t[p][y].set(x, flips(p, y, x));
        }
    }
    return t;
}
constexpr PatternTable kPatterns = make_patterns();

void mark(Rows& rows, int top, int left, int height, int width) {
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) rows[static_cast<std::size_t>(y)].set(x, true);
    }
}

// Centres of the alignment patterns along one axis (ISO/IEC 18004 Annex E).
std::vector<int> alignment_centres(int version) {
    if (version == 1)
        return {};
    const int n = 17 + 4 * version;
    const int count = version / 7 + 2;
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centres(static_cast<std::size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, pos = n - 7; i >= 1; --i, pos -= step) {
        centres[static_cast<std::size_t>(i)] = pos;
    }
    return centres;
}

// The modules no mask touches: finders with their separators, timing, alignment patterns,
// format and version information, the dark module.
Rows function_modules(int n) {
    const int version = (n - 17) / 4;
    Rows f(static_cast<std::size_t>(n));
    mark(f, 0, 0, 9, 9);  // top-left finder, separator and both format strips beside it
    mark(f, 0, n - 8, 9, 8);
    mark(f, n - 8, 0, 8, 9);
    mark(f, 6, 0, 1, n);
    mark(f, 0, 6, n, 1);
    const auto centres = alignment_centres(version);
    for (int cy : centres) {
        for (int cx : centres) {
            const bool on_finder =
                (cy == 6 && (cx == 6 || cx == n - 7)) || (cx == 6 && cy == n - 7);
            if (!on_finder)
                mark(f, cy - 2, cx - 2, 5, 5);
        }
    }
    if (version >= 7) {
        mark(f, n - 11, 0, 3, 6);
        mark(f, 0, n - 11, 6, 3);
    }
    return f;
}

// The 15 format bits for level M (indicator 00) and `pattern`: BCH(15,5), then XOR 0x5412.
int format_bits(int pattern) {
    int rem = pattern;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return ((pattern << 10) | rem) ^ 0x5412;
}

void write_format(Rows& rows, int n, int pattern) {
    const int bits = format_bits(pattern);
    auto put = [&](int y, int x, int bit) {
        rows[static_cast<std::size_t>(y)].set(x, (bits >> bit) & 1);
    };
    for (int i = 0; i < 6; ++i) put(i, 8, i);
    put(7, 8, 6);
    put(8, 8, 7);
    put(8, 7, 8);
    for (int i = 9; i < 15; ++i) put(8, 14 - i, i);
    for (int i = 0; i < 8; ++i) put(8, n - 1 - i, i);
    for (int i = 8; i < 15; ++i) put(n - 15 + i, 8, i);
}

Rows remask_rows(Rows rows, const Rows& function, int n, int from, int to) {
    const Row columns = first(n);
    const auto& a = kPatterns[static_cast<std::size_t>(from)];
    const auto& b = kPatterns[static_cast<std::size_t>(to)];
    for (int y = 0; y < n; ++y) {
        auto& row = rows[static_cast<std::size_t>(y)];
        row = row ^ (columns & ~function[static_cast<std::size_t>(y)] &
                     (a[y % kPatternRows] ^ b[y % kPatternRows]));
    }
    write_format(rows, n, to);
    return rows;
}

// zint 2.11's penalty (qr_evaluate): runs of five or more (length - 2 each), 2 x 2 blocks (3
// each), 1011101 with four light modules on one side or the symbol's edge there (40 each), and
// 10 for every full 5 % the dark share is away from half.
template <int W>
int penalty(const std::vector<Bits<W>>& rows, int n) {
    using Row = Bits<W>;
    using Rows = std::vector<Row>;
    const Row columns = first<W>(n);
    const Row pairs = first<W>(n - 1);
    const Row all = ~Row{};
    auto at = [&](int y) -> const Row& { return rows[static_cast<std::size_t>(y)]; };
    // Light modules; outside the symbol everything counts as light.
    auto light = [&](int y) { return y < 0 || y >= n ? all : ~at(y); };

    Rows same_right(static_cast<std::size_t>(n));  // module c equals module c + 1
    Rows same_below(static_cast<std::size_t>(n));  // module (y, c) equals (y + 1, c)
    for (int y = 0; y < n; ++y) {
        same_right[static_cast<std::size_t>(y)] = ~(at(y) ^ ahead(at(y), 1)) & pairs;
        if (y + 1 < n)
            same_below[static_cast<std::size_t>(y)] = ~(at(y) ^ at(y + 1)) & columns;
    }
    auto right = [&](int y) -> const Row& { return same_right[static_cast<std::size_t>(y)]; };
    auto below = [&](int y) -> const Row& { return same_below[static_cast<std::size_t>(y)]; };

    // A run of L >= 5 holds L - 4 windows of five equal modules and one window that starts it.
    int runs = 0;
    int blocks = 0;
    int finders = 0;
    int dark = 0;
    for (int y = 0; y < n; ++y) {
        const Row& r = at(y);
        dark += count(r);

        const Row& e = right(y);
        const Row five = e & ahead(e, 1) & ahead(e, 2) & ahead(e, 3);
        runs += count(five) + 2 * count(five & ~behind(e, 1, false));
        if (y + 4 < n) {
            const Row down = below(y) & below(y + 1) & below(y + 2) & below(y + 3);
            const Row starts = y == 0 ? down : down & ~below(y - 1);
            runs += count(down) + 2 * count(starts);
        }
        if (y + 1 < n)
            blocks += count(below(y) & e & right(y + 1));

        const Row l = ~r;
        const Row across =
            r & ~ahead(r, 1) & ahead(r, 2) & ahead(r, 3) & ahead(r, 4) & ~ahead(r, 5) & ahead(r, 6);
        const Row before =
            behind(l, 1, true) & behind(l, 2, true) & behind(l, 3, true) & behind(l, 4, true);
        const Row after = ahead(l, 7) & ahead(l, 8) & ahead(l, 9) & ahead(l, 10);
        finders += count(across & (before | after));
        if (y + 6 < n) {
            const Row down =
                r & ~at(y + 1) & at(y + 2) & at(y + 3) & at(y + 4) & ~at(y + 5) & at(y + 6);
            const Row above = light(y - 1) & light(y - 2) & light(y - 3) & light(y - 4);
            const Row beneath = light(y + 7) & light(y + 8) & light(y + 9) & light(y + 10);
            finders += count(down & (above | beneath));
        }
    }
    const double percentage = (100.0 * dark) / (n * n);
    const int balance = static_cast<int>(std::fabs(percentage - 50.0) / 5.0);
    return runs + 3 * blocks + 40 * finders + 10 * balance;
}

// The rows in their first W words.
template <int W>
std::vector<Bits<W>> narrowed(const Rows& rows) {
    std::vector<Bits<W>> out(rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (int i = 0; i < W; ++i) out[y].w[i] = rows[y].w[i];
    }
    return out;
}

// The penalty in as few words a row as hold the symbol and what the finder rule reads past its
// right edge: up to column n + 3.
int penalty_of(const Rows& rows, int n) {
    if (n + 4 <= 64) {
        return penalty(narrowed<1>(rows), n);
    }
    if (n + 4 <= 128) {
        return penalty(narrowed<2>(rows), n);
    }
    return penalty(rows, n);
}

struct Choice {
    int pattern;
    Rows rows;
};

Choice choose_mask(const Rows& rows, int n, int applied) {
    const Rows function = function_modules(n);
    Choice best{-1, {}};
    int best_penalty = 0;
    for (int p = 0; p < 8; ++p) {
        Rows candidate = remask_rows(rows, function, n, applied, p);
        const int score = penalty_of(candidate, n);
        if (best.pattern < 0 || score < best_penalty) {
            best = {p, std::move(candidate)};
            best_penalty = score;
        }
    }
    return best;
}

Rows rows_of(const std::vector<std::uint8_t>& dark, int n) {
    Rows rows(static_cast<std::size_t>(n));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            rows[static_cast<std::size_t>(y)].set(x,
                                                  dark[static_cast<std::size_t>(y * n + x)] != 0);
        }
    }
    return rows;
}

std::vector<std::uint8_t> dark_of(const Rows& rows, int n) {
    std::vector<std::uint8_t> dark(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            dark[static_cast<std::size_t>(y * n + x)] = rows[static_cast<std::size_t>(y)].test(x);
        }
    }
    return dark;
}

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

Symbol new_encoder() {
    Symbol symbol(ZBarcode_Create());
    if (!symbol) {
        throw std::bad_alloc();
    }
    symbol->symbology = BARCODE_QRCODE;
    symbol->option_1 = kLevelM;
    symbol->option_2 = 0;  // no fixed version: the smallest that holds the data
    // The bytes as they are: zint's Unicode mode would convert them to ISO-8859-1 or Shift JIS,
    // or add an ECI, and Kanji mode would turn bytes into other characters.
    symbol->input_mode = DATA_MODE;
    symbol->eci = 0;
    symbol->option_3 = (kAppliedMask + 1) << 8;  // zint takes a fixed mask as pattern + 1
    return symbol;
}

void check_symbol(const std::vector<std::uint8_t>& dark, int modules,
                  std::initializer_list<int> patterns) {
    if (modules < 21 || modules > 177 || (modules - 17) % 4 != 0 ||
        dark.size() != static_cast<std::size_t>(modules) * static_cast<std::size_t>(modules)) {
        throw std::invalid_argument("no QR symbol of " + std::to_string(modules) +
                                    " modules with " + std::to_string(dark.size()) + " values");
    }
    for (int p : patterns) {
        if (p < 0 || p > 7)
            throw std::invalid_argument("no mask pattern " + std::to_string(p));
    }
}

}  // namespace

std::optional<QrSymbol> encode_qr(std::string_view data) {
    Symbol symbol = new_encoder();
    // A NUL is data like any other: the length is passed, never looked for.
    const int rc =
        data.size() > static_cast<std::size_t>(INT_MAX)
            ? ZINT_ERROR_TOO_LONG
            : ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size()));
    if (rc == ZINT_ERROR_TOO_LONG || rc == ZINT_ERROR_INVALID_DATA) {
        return std::nullopt;
    }
    if (rc >= ZINT_ERROR) {
        throw std::runtime_error(std::string("QR-Code konnte nicht erzeugt werden: ") +
                                 symbol->errtxt);
    }
    const int modules = symbol->width;
    if (modules < 21 || modules > 177 || symbol->rows != modules) {
        throw std::runtime_error("QR-Code konnte nicht erzeugt werden: unerwartete Symbolgroesse " +
                                 std::to_string(symbol->width) + " x " +
                                 std::to_string(symbol->rows));
    }
    // zint keeps each row as a bit set, least significant bit first: byte k holds modules 8k to
    // 8k + 7, as byte k % 8 of word k / 8 does here.
    Rows rows(static_cast<std::size_t>(modules));
    const Row columns = first(modules);
    for (int r = 0; r < modules; ++r) {
        Row& row = rows[static_cast<std::size_t>(r)];
        for (int k = 0; k < (modules + 7) / 8; ++k) {
            row.w[k / 8] |= std::uint64_t{symbol->encoded_data[r][k]} << (8 * (k % 8));
        }
        row = row & columns;
    }
    symbol.reset();
    return QrSymbol{(modules - 17) / 4, modules,
                    dark_of(choose_mask(rows, modules, kAppliedMask).rows, modules)};
}

namespace qr_mask {

std::vector<std::uint8_t> remask(const std::vector<std::uint8_t>& dark, int modules, int from,
                                 int to) {
    check_symbol(dark, modules, {from, to});
    return dark_of(
        remask_rows(rows_of(dark, modules), function_modules(modules), modules, from, to), modules);
}

int best_mask(const std::vector<std::uint8_t>& dark, int modules, int applied) {
    check_symbol(dark, modules, {applied});
    return choose_mask(rows_of(dark, modules), modules, applied).pattern;
}

}  // namespace qr_mask
}  // namespace platform
