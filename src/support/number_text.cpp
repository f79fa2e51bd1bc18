#include "support/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qp {

std::string_view NumberText::integer(sqlite3_int64 value) {
    auto [end, error] = std::to_chars(text_, text_ + sizeof text_, value);
    (void)error;  // 20 digits and a sign always fit
    *end = '\0';  // the text also serves as a C string
    return std::string_view(text_, static_cast<size_t>(end - text_));
}

std::string_view NumberText::fixed(double value, int decimals) {
    // SQLite's formatter allocates for long numbers: the library must be set up.
    sqlite3_initialize();
    sqlite3_snprintf(sizeof text_, text_, "%1.*f", decimals, value);
    return text_;
}

void appendInteger(std::string& out, sqlite3_int64 value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error;  // 20 digits and a sign always fit
    out.append(text, static_cast<size_t>(end - text));
}

void appendFixed(std::string& out, double value, int decimals) {
    NumberText text;
    out += text.fixed(value, decimals);
}

void appendShortest(std::string& out, double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error;  // the shortest form of a double needs at most 24 characters
    out.append(text, static_cast<size_t>(end - text));
}

namespace {

// The decimals of the fixed shape.
constexpr int kFixedDecimals = 18;

// Whether the text reads back as exactly this double (its sign included).
bool readsBackAs(std::string_view text, double value) {
    double back = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    return error == std::errc() && end == text.data() + text.size() &&
           std::memcmp(&back, &value, sizeof value) == 0;
}

}  // namespace

void appendExactFixed(std::string& out, double value, FixedFormatter formatter) {
    // The formatter's text: 309 integer digits at most, the point and 18 decimals.
    char text[400];
    if (formatter == FixedFormatter::Sqlite) {
        sqlite3_initialize();
        sqlite3_snprintf(sizeof text, text, "%1.18f", value);
    } else
        std::snprintf(text, sizeof text, "%1.18f", value);
    const std::string_view today(text);
    if (!std::isfinite(value) || readsBackAs(today, value)) {
        out += today;
        return;
    }
    if (std::fabs(value) >= 1e17) {
        // A whole number: its shortest significant digits, then zeros up to
        // the point (the 17 digits a double may need end above it).
        char scientific[64];
        auto [end, error] = std::to_chars(scientific, scientific + sizeof scientific, value,
                                          std::chars_format::scientific);
        const std::string_view text(scientific, static_cast<size_t>(end - scientific));
        const size_t e = text.find('e');
        if (error != std::errc() || e == std::string_view::npos) {
            out += today;
            return;
        }
        int exponent = 0;
        const char* sign = text.data() + e + 1;
        if (*sign == '+') ++sign;
        std::from_chars(sign, text.data() + text.size(), exponent);
        int digits = 0;
        for (char c : text.substr(0, e)) {
            if (c == '.') continue;
            out.push_back(c);
            if (c != '-') ++digits;
        }
        out.append(static_cast<size_t>(exponent + 1 - digits), '0');
        out.push_back('.');
        out.append(kFixedDecimals, '0');
        return;
    }
    // The shortest fixed digits (324 decimals at most), padded to 18 decimals.
    char shortest[400];
    auto [end, error] =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    if (error != std::errc()) {
        out += today;
        return;
    }
    const std::string_view digits(shortest, static_cast<size_t>(end - shortest));
    out += digits;
    const size_t point = digits.find('.');
    const size_t decimals = point == std::string_view::npos ? 0 : digits.size() - point - 1;
    if (point == std::string_view::npos) out.push_back('.');
    if (decimals < kFixedDecimals) out.append(kFixedDecimals - decimals, '0');
}

void appendShortestWithMark(std::string& out, double value, std::string_view mark) {
    if (!std::isfinite(value)) {
        NumberText text;
        out += text.fixed(value, kFixedDecimals);
        return;
    }
    const size_t start = out.size();
    appendShortest(out, value);
    const size_t point = out.find('.', start);
    if (point != std::string::npos) out.replace(point, 1, mark);
}

bool isDecimalNumber(std::string_view text, std::string_view points) {
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (!point && points.find(c) != std::string_view::npos) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return false;
    }
    return at == text.size();
}

}  // namespace qp
