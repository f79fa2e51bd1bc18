#include "support/number_text.h"

#include <charconv>

namespace qp {

std::string_view NumberText::integer(sqlite3_int64 value) {
    sqlite3_snprintf(sizeof text_, text_, "%lld", value);
    return text_;
}

std::string_view NumberText::fixed(double value, int decimals) {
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

}  // namespace qp
