// Prints the settings that the PNG writer's tune() gives each module size, one line a size:
// print_settings [VERSION [FROM TO]] (default version 40, 1 to 160 px, a quiet zone of 4).
// The settings depend on the module size and the image's shape, not on the symbol's modules.
#include <cstdio>
#include <cstdlib>

#include "platform/png/tuning.h"
#include "platform/png_writer.h"

namespace {

const char* edges_name(const platform::png::MatchTuning& m) {
    if (!m.value_edges) {
        return "none";
    }
    return m.edge_long_depth == m.long_depth ? "full" : "light";
}

}  // namespace

int main(int argc, char** argv) {
    const int version = argc > 1 ? std::atoi(argv[1]) : 40;
    const int from = argc > 3 ? std::atoi(argv[2]) : 1;
    const int to = argc > 3 ? std::atoi(argv[3]) : 160;
    if (version < 1 || version > 40 || from < 1 || to < from) {
        std::fprintf(stderr, "usage: print_settings [VERSION [FROM TO]]\n");
        return 2;
    }
    platform::ModuleImage image;
    image.modules = 17 + 4 * version;
    image.dark.assign(static_cast<std::size_t>(image.modules) * image.modules, 0);
    image.quiet = 4;
    std::printf("version %d, quiet zone 4\n", version);
    // group: bytes and modules of a module group; keys and depths: short/long chain; probe: the
    // row above compared; zlib: the plain layouts made (up: segno's, both: also every row
    // filter None); band: the longest band period looked for, back: bands an Up row's
    // last match may copy from; palette: light pixels 0.
    std::printf("%4s %5s %7s %6s %6s %5s %4s %5s %5s %5s %5s %4s %4s %7s\n", "px", "group",
                "modules", "parses", "shares", "edges", "ends", "keys", "depth", "probe", "zlib",
                "band", "back", "palette");
    for (int px = from; px <= to; ++px) {
        image.module_px = static_cast<std::uint64_t>(px);
        const platform::png::Tuning t = platform::png::tune(image, platform::image_side(image));
        const platform::png::MatchTuning& m = t.match;
        std::printf("%4d %5u %7u %6d %6s %5s %4s %2zu/%-2zu %2d/%-2d %5s %5s %4u %4llu %7s\n", px,
                    t.group_bytes, t.group_modules, t.parses, t.seed_from_shares ? "yes" : "no",
                    edges_name(m), m.run_ends ? "yes" : "no", m.short_key, m.long_key,
                    m.short_depth, m.long_depth, t.probe_row_above ? "yes" : "no",
                    t.none_rows_layout ? "both"
                    : t.plain_layouts  ? "up"
                                       : "no",
                    t.max_band_period, static_cast<unsigned long long>(t.bands_back),
                    t.light_zero ? "yes" : "no");
    }
    return 0;
}
