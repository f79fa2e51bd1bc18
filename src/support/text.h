// Small text helpers shared by every subsystem.
#pragma once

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

}  // namespace qp
