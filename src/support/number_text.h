// Numbers as text, for the downloads and the pages: integers, reals in
// SQLite's fixed notation, and the shortest digits that read back as the
// same double. Written into a caller's string or a fixed buffer, so a value
// costs no allocation.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace qp {

// "%lld": the integer's decimal digits, "-" before a negative one.
void appendInteger(std::string& out, sqlite3_int64 value);
// "%1.<decimals>f" as SQLite's formatter writes it (its own rounding, at
// most 16 significant digits); infinities as "Inf"/"-Inf", NaN as "NaN".
void appendFixed(std::string& out, double value, int decimals);
// The shortest digits that read back as the same double (std::to_chars):
// "1.5", "1e+300", "-0"; "inf", "-inf" and "nan" for the others.
void appendShortest(std::string& out, double value);

// How a text format writes its reals in fixed notation with 18 decimals:
// by SQLite's formatter (csv, csvx, xmlzip) or the C library's (xml).
enum class FixedFormatter { Sqlite, Platform };

// A real as the text formats write it, reading back as the stored double.
// The formatter's "%1.18f" text where it already reads back as the same
// double (sign included); otherwise the shortest digits that do, in the
// same fixed shape: at least 18 decimals, padded with zeros ("120.25" gives
// "120.250000000000000000", 0.30000000000000004 "0.300000000000000040",
// -0.0 "-0.000000000000000000"), more where a value below 1e-2 needs them
// (1e-20 gives "0.00000000000000000001"), and the integer part in full
// (the shortest digits, then zeros) for |x| >= 1e17. Infinities and NaN as
// the formatter writes them.
void appendExactFixed(std::string& out, double value, FixedFormatter formatter);

// The shortest digits that read back as the same double, with `mark` for
// the decimal point ("1,5", "-0", "1e-10"; "1,5e+300"); infinities and NaN
// as SQLite's formatter writes them.
void appendShortestWithMark(std::string& out, double value, std::string_view mark);

// Whether `text` is a plain decimal number: an optional sign, digits with at
// most one of `points` among them, an optional exponent ("-5", "+41",
// "1,5e3" with points ","). Nothing else, no blanks.
bool isDecimalNumber(std::string_view text, std::string_view points);

// A buffer for one number at a time; each call overwrites the last text,
// which also ends with a NUL (for C interfaces).
class NumberText {
  public:
    std::string_view integer(sqlite3_int64 value);
    std::string_view fixed(double value, int decimals);

  private:
    // The largest double needs 309 integer digits, the point and the decimals.
    char text_[512];
};

}  // namespace qp
