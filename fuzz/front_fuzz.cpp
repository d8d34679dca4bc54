// The window's two readers as plain functions: the module-size read and the trim. Byte 0
// picks the reader; the rest is the field's text as UTF-8 (read) or UTF-16 units (trim).
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "zellbrett.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

bool white(char16_t c) {
    static const char16_t kWhite[] = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
        0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char16_t w : kWhite) {
        if (c == w)
            return true;
    }
    return false;
}

// What the rules give for a field: nothing (an error) or the whole part of a decimal number.
bool expected(const std::string& field, std::string& sign, std::string& whole) {
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t end = field.size();
    while (i < end && blank(field[i])) ++i;
    while (end > i && blank(field[end - 1])) --end;
    sign.clear();
    if (i < end && (field[i] == '+' || field[i] == '-'))
        sign = field[i++] == '-' ? "-" : "";
    const std::size_t from = i;
    while (i < end && field[i] >= '0' && field[i] <= '9') ++i;
    whole = field.substr(from, i - from);
    std::size_t fraction = 0;
    if (i < end && field[i] == '.') {
        ++i;
        while (i < end && field[i] >= '0' && field[i] <= '9') ++i, ++fraction;
    }
    if (i != end || (whole.empty() && fraction == 0))
        return false;
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty()) {
        whole = "0";
        sign.clear();
    }
    return true;
}

void check_read(const std::string& field) {
    std::string sign, whole;
    const bool number = expected(field, sign, whole);
    try {
        const std::int64_t v = zellbrett::detail::read_module_size(QString::fromStdString(field));
        if (!number)
            fail("read a value from \"" + field + "\"");
        const std::string got = std::to_string(v);
        if (got != sign + whole)
            fail("\"" + field + "\" read as " + got);
    } catch (const std::invalid_argument& e) {
        if (std::string(e.what()).find("Modulgroesse") == std::string::npos)
            fail("message");
        // Only numbers beyond 64 bits may fail among those the rules accept.
        if (number && whole.size() < 19)
            fail("\"" + field + "\" rejected");
    }
}

void check_trim(const QString& text) {
    const QString out = zellbrett::detail::trim_white(text);
    if (!out.isEmpty() && (white(out.front().unicode()) || white(out.back().unicode())))
        fail("white space left at an end");
    qsizetype lead = 0;
    while (lead < text.size() && white(text[lead].unicode())) ++lead;
    if (text.mid(lead, out.size()) != out)
        fail("trim changed the text");
    for (qsizetype k = lead + out.size(); k < text.size(); ++k) {
        if (!white(text[k].unicode()))
            fail("trim removed more than white space");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        check_read(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        QString text;
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
        check_trim(text);
    }
    return 0;
}
