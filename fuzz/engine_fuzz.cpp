// Arbitrary input for qr_engine::make. Layout of one input: byte 0 less one is the border (-1 to
// 254), the bytes up to the first 0xFF are the module size as text, the rest is the text to
// encode (0xFF never occurs in UTF-8, so the text may still hold anything else, NUL included).
//
// Every call must end in one of three ways: a normal return with a file whose every pixel is
// zint's symbol for the text's bytes (and which zbar reads back as exactly those bytes where
// the image is small), an InputError with one of its four sentences and nothing on disk, or
// another exception with a message and nothing on disk. No temporary file may be left.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "qr_engine.h"
#include "support/decode.h"
#include "support/qr_decoders.h"
#include "support/reference_symbol.h"
#include "support/symbol_image.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

// The folder every call writes into, made at the first call. libFuzzer ends a run with exit(),
// which destroys function-local statics too, so the folder goes in replay and fuzz runs alike;
// only a crash leaves it (scripts/fuzz points TMPDIR into a folder of its own for that).
class WorkDir {
  public:
    WorkDir() {
        std::string tmpl = (fs::temp_directory_path() / "zellbrett-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            fail("mkdtemp");
        path_ = tmpl;
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& work_dir() {
    static const WorkDir dir;
    return dir.path();
}

bool nothing_in(const fs::path& dir) {
    return fs::directory_iterator(dir) == fs::directory_iterator();
}

// Code points when the text is valid UTF-8, else -1.
long code_points(std::string_view s) {
    long n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
        if (len == 0 || i + len > s.size())
            return -1;
        std::uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2)
                return -1;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        i += len;
    }
    return n;
}

bool starts_ends(const std::string& s, std::string_view head, std::string_view tail) {
    return s.size() >= head.size() + tail.size() && s.compare(0, head.size(), head) == 0 &&
           s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void check_sentence(const std::string& msg, std::string_view text) {
    if (msg == "Bitte einen Text/Link eingeben.") {
        if (!text.empty())
            fail("empty-text sentence for a text");
        return;
    }
    if (msg == "Modulgroesse bitte als ganze Zahl (z. B. 10).")
        return;
    const long n = code_points(text);
    const std::string too_long = "Text zu lang fuer einen QR-Code (" + std::to_string(n) +
                                 " Zeichen; maximal etwa 2331 Zeichen, bei Umlauten/"
                                 "Sonderzeichen weniger). Bitte kuerzen oder einen Kurzlink "
                                 "verwenden.";
    if (msg == too_long)
        return;
    if (starts_ends(msg, "Modulgroesse zu gross: das Bild waere ",
                    " Pixel breit (hoechstens 65535). Bitte eine kleinere Modulgroesse waehlen."))
        return;
    fail("unknown InputError: " + msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int border = static_cast<int>(data[0]) - 1;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\xFF');
    const std::string box(rest.substr(0, cut));
    const std::string_view text =
        cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    const fs::path out = work_dir() / "code.png";
    try {
        if (qr_engine::make(text, out, box, border) != out)
            fail("returned another path");
    } catch (const qr_engine::InputError& e) {
        check_sentence(e.what(), text);
        if (!nothing_in(work_dir()))
            fail("InputError left something on disk");
        return 0;
    } catch (const std::exception& e) {
        if (std::string(e.what()).empty())
            fail("failure without a message");
        if (!nothing_in(work_dir()))
            fail("failure left something on disk");
        return 0;
    }
    if (code_points(text) < 0)
        fail("text that is not UTF-8 was encoded");
    const auto png = testing_support::read_bytes(out);
    const std::uint64_t px = qr_engine::ModuleSize(box).pixels();
    if (border < 0)
        fail("a negative border was drawn");
    const std::string mismatch =
        testing_support::image_mismatch(png, testing_support::reference_symbol(std::string(text)),
                                        px, static_cast<std::uint64_t>(border));
    if (!mismatch.empty())
        fail("the file is not zint's symbol: " + mismatch);
    // The round trip through a decoder only where it stays quick and the modules are large
    // enough to read.
    const auto header = testing_support::png_header(png);
    if (border >= 1 && px >= 2 && header.width <= 1200) {
        const auto grey = testing_support::decode_grey(png);
        if (testing_support::zbar_bytes(grey) != text)
            fail("zbar reads other bytes");
    }
    fs::remove(out);
    if (!nothing_in(work_dir()))
        fail("a temporary file was left");
    return 0;
}
