// The window's readers as plain functions: the module-size read, the trim and the content's
// UTF-8 form. Byte 0 picks the reader (even: read, 1 modulo 4: trim, 3 modulo 4: UTF-8, with
// byte 0 / 4 characters ahead of the text); the rest is the field's text as UTF-8 (read) or
// UTF-16 units (trim, UTF-8).
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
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

QByteArray utf8_of(const QString& text) {
    QStringEncoder encode(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return encode(text);
}

// Decoded with its leading U+FEFF, which decoders drop by default.
bool round_trips(const QString& text) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    return QString(decode(utf8_of(text))) == text;
}

// Valid text is Qt's UTF-8 form of it, which reads back as the same text. Otherwise the sentence
// names the first lone surrogate: Qt's UCS-4 form has U+FFFD there, the code points ahead of it
// read back as themselves, and the unit after them is a surrogate, named in the sentence.
void check_utf8(const QString& text, qsizetype before) {
    const bool valid = round_trips(text);
    std::string bytes;
    try {
        bytes = zellbrett::detail::to_utf8(text, before);
    } catch (const std::invalid_argument& e) {
        if (valid)
            fail("valid text refused");
        const std::string what = e.what();
        const std::string head = "Der Text enthaelt an Position ";
        if (what.rfind(head, 0) != 0)
            fail("sentence: " + what);
        const std::size_t digits = what.find(' ', head.size());
        const long long position =
            std::atoll(what.substr(head.size(), digits - head.size()).c_str());
        const QList<uint> points = text.toUcs4();
        const long long ahead = position - 1 - before;
        if (ahead < 0 || ahead >= points.size())
            fail("position " + std::to_string(position) + " outside the text");
        if (points[ahead] != 0xFFFD)
            fail("position " + std::to_string(position) + " is no lone surrogate");
        // The units of the code points ahead; QString::fromUcs4 would drop a leading U+FEFF.
        qsizetype unit_at = 0;
        for (long long k = 0; k < ahead; ++k) {
            unit_at += points[k] > 0xFFFF ? 2 : 1;
        }
        if (!round_trips(text.left(unit_at)) || !text[unit_at].isSurrogate())
            fail("position " + std::to_string(position) + " is not the first lone surrogate");
        const QString unit = QString::number(text[unit_at].unicode(), 16).toUpper();
        if (what.find("(U+" + unit.toStdString() + ").") == std::string::npos)
            fail("sentence names another unit: " + what);
        return;
    }
    if (!valid)
        fail("invalid text encoded");
    if (bytes != utf8_of(text).toStdString())
        fail("bytes differ from Qt's UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        check_read(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    QString text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    if (data[0] % 4 == 1) {
        check_trim(text);
    } else {
        check_utf8(text, data[0] >> 2);
    }
    return 0;
}
