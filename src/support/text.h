// Small text helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp {

using Text = std::optional<std::string>;

// The integer conversion of every number read from configuration or form
// fields: leading blanks and one sign, decimal digits up to the first other
// character, 0 when no digit comes first. Saturates at INT_MAX / INT_MIN.
int parseInt(std::string_view text);

// ASCII-only case-insensitive equality (other bytes compare exactly).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// A copy with A to Z lowered; every other byte unchanged.
std::string lowerCaseAscii(std::string_view text);

// A name as SpatiaLite's gaiaDoubleQuotedSql writes it: trailing blanks
// dropped and every double quote doubled (without the surrounding quotes).
std::string quotedName(const std::string& name);

// The part of a name that the name quoting keeps: trailing blanks dropped.
std::string_view trimTrailingBlanks(std::string_view name);

// The length of the UTF-8 character starting at text[at], or 0 when the
// bytes there are not a well-formed character (overlong forms, surrogates
// and code points above U+10FFFF are not).
size_t utf8CharacterLength(const unsigned char* text, size_t length, size_t at);
// The code point of the well-formed character of `size` bytes at text[at].
char32_t utf8CodePoint(const unsigned char* text, size_t at, size_t size);

}  // namespace qp
