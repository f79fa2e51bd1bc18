/*
 * Converts, compares and trims short texts byte by byte, independent of the locale, and takes
 * UTF-8 apart. The two UTF-8 functions work as a pair: utf8CharacterLength checks the bytes at an
 * offset and gives a size, and utf8CodePoint decodes with that size without checking again, so a
 * size of 0 must not be passed on.
 */
#include "support/text.h"

#include <sqlite3.h>

#include <climits>

#include "support/spatialite_api.h"

namespace qp {

int parseInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at INT_MAX + 1 (2147483648), the value times ten plus a digit still fits in long
        // long however many digits follow, and a positive overflow stays distinguishable from
        // INT_MAX itself.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

std::string lowerCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string quotedName(const std::string& name) {
    char* quoted = gaiaDoubleQuotedSql(name.c_str());
    if (!quoted) return std::string();
    std::string out(quoted);
    // The library allocates this text with malloc, so free releases it, not sqlite3_free.
    free(quoted);
    return out;
}

std::string_view trimTrailingBlanks(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

size_t utf8CharacterLength(const unsigned char* text, size_t length, size_t at) {
    const unsigned char lead = text[at];
    if (lead < 0x80) return 1;
    size_t size;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        // The narrowed second byte refuses overlong forms and surrogates: E0 80 80 fails below A0,
        // and ED A0 80 (U+D800) fails above 9F.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Comes before text[at + 1] is read, so a character cut off by the end gives 0; the caller
    // keeps at below length.
    if (at + size > length) return 0;
    if (text[at + 1] < low || text[at + 1] > high) return 0;
    for (size_t i = 2; i < size; ++i)
        if ((text[at + i] & 0xC0) != 0x80) return 0;
    return size;
}

char32_t utf8CodePoint(const unsigned char* text, size_t at, size_t size) {
    static const unsigned char kLeadMasks[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = text[at] & kLeadMasks[size];
    // Six bits come from each continuation byte: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    for (size_t i = 1; i < size; ++i) point = (point << 6) | (text[at + i] & 0x3F);
    return point;
}

}  // namespace qp
