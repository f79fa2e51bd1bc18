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

// A buffer for one number at a time; each call overwrites the last text.
class NumberText {
  public:
    std::string_view integer(sqlite3_int64 value);
    std::string_view fixed(double value, int decimals);

  private:
    // The largest double needs 309 integer digits, the point and the decimals.
    char text_[512];
};

}  // namespace qp
