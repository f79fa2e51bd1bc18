// Messages for the administrator, printf-style, one line each: written to
// standard error, or to the error stream of the request in progress when a
// sink is set.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// Writes the message in one piece. Control characters inside it (a line
// break in a request value, an escape sequence) are written as "\xNN"; only
// a line break ending the message is kept.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where reportError sends its text; nullptr restores standard error.
using ErrorSink = void (*)(std::string_view text);
void setErrorSink(ErrorSink sink);

// The text with every byte below 0x20 and 0x7F written as "\xNN".
std::string escapeControlCharacters(std::string_view text);

}  // namespace qp
