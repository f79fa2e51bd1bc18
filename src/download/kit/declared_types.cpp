/*
 * Finds out which result columns can keep a date, date-time or boolean type. declaredKinds reads
 * the types from the view's table_info, then checkDeclaredKinds runs the statement and sets a kind
 * to None when a value contradicts it. The vector of kinds, one element per result column, is the
 * state they share; once a column is None, the check does not raise it again. geoPackageDateTime
 * uses the same parser as the check, so a date-time that passed is also one it can rewrite.
 */
#include "download/kit/declared_types.h"

#include <cstring>

#include "query/column_profile.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// Does no bounds check itself: the callers compare the length first, so from + count stays inside
// the text.
bool digits(const char* text, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Expects a run that digits has accepted. The runs here have two or four digits, so the int cannot
// overflow.
int number(const char* text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// "YYYY-MM-DD" at the start of the text, a real month and day of it.
bool startsWithDate(const char* text, size_t length) {
    // The length is tested first, so that short-circuit evaluation keeps the fixed positions from
    // being read past the end.
    if (length < 10 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) ||
        text[7] != '-' || !digits(text, 8, 2))
        return false;
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    // February has 29 days here, so the table alone lets the 29th pass in every year; the leap
    // test below takes it back. 1900-02-29 is refused, as 1900 divides by 100 but not by 400,
    // while 2000-02-29 is accepted.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays; month 0 would otherwise read index -1.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// startsWithDate tolerates text after the day, so the exact length is what keeps
// "2024-02-29T10:00:00" out of a DATE column.
bool isDate(const char* text, size_t length) {
    return length == 10 && startsWithDate(text, length);
}

// The decimals of a fitting date-time's second (0 to 3); -1 when it does not fit.
int dateTimeDecimals(const char* text, size_t length) {
    if (length < 19 || !startsWithDate(text, length) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2) || text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' ||
        !digits(text, 17, 2))
        return -1;
    // Second 60 is refused too, so a leap second does not fit.
    if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 59) return -1;
    size_t at = 19;
    int decimals = 0;
    if (at < length && text[at] == '.') {
        // Counting stops at four, enough to see that there are too many: ".1234" is refused, and
        // so is a point with no digit after it.
        ++at;
        while (at < length && text[at] >= '0' && text[at] <= '9' && decimals < 4) ++at, ++decimals;
        if (decimals == 0 || decimals > 3) return -1;
    }
    if (at < length && text[at] == 'Z') ++at;
    // Leftover text, such as an offset "+01:00", makes the value unfit. For
    // "2024-02-29T10:00:00.25Z", at goes from 19 past the point to 20, past the digits to 22 and
    // past the Z to 23, the length, so the result is 2.
    return at == length ? decimals : -1;
}

bool fits(DeclaredKind kind, sqlite3_stmt* statement, int column) {
    // The storage class is asked before the value is read, because a conversion by a column
    // accessor leaves a later type query undefined.
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL) return true;
    switch (kind) {
        case DeclaredKind::Boolean: {
            // A real 1.0 or a text "1" does not fit, even though SQLite could convert it.
            if (type != SQLITE_INTEGER) return false;
            const sqlite3_int64 value = sqlite3_column_int64(statement, column);
            return value == 0 || value == 1;
        }
        case DeclaredKind::Date:
        case DeclaredKind::DateTime: {
            if (type != SQLITE_TEXT) return false;
            const char* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 text.
            const size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
            // A NUL inside the text makes strlen stop short of the byte count; code that takes the
            // value as a C string would lose the rest.
            if (!text || std::strlen(text) != length) return false;
            return kind == DeclaredKind::Date ? isDate(text, length)
                                              : dateTimeDecimals(text, length) >= 0;
        }
        default:
            return true;
    }
}

// Compares the entire declared type, so "DATETIME(3)" gives None.
DeclaredKind kindOfType(const char* declared) {
    if (!declared) return DeclaredKind::None;
    const std::string type = lowerCaseAscii(declared);
    if (type == "date") return DeclaredKind::Date;
    if (type == "datetime" || type == "timestamp") return DeclaredKind::DateTime;
    if (type == "boolean" || type == "bool") return DeclaredKind::Boolean;
    return DeclaredKind::None;
}

}  // namespace

std::vector<DeclaredKind> declaredKinds(const RequestContext& request, sqlite3_stmt* statement) {
    const int count = sqlite3_column_count(statement);
    std::vector<DeclaredKind> kinds(static_cast<size_t>(count), DeclaredKind::None);
    // The vector already holds a None for each column, so an early return still gives one that can
    // be indexed by result column.
    if (!request.settings.DeclaredColumnTypes || !request.vw) return kinds;
    TableResult table(request.db,
                      sqlFormat("PRAGMA table_info(\"%s\")", quotedName(*request.vw).c_str()));
    if (!table.ok()) return kinds;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        // Columns are matched by name, not by position, so a result column whose name is not in
        // the view stays None.
        for (int row = 0; name && row < table.rows(); ++row) {
            const char* column = table.cell(row, 1);
            if (column && equalsIgnoreCase(column, name)) {
                kinds[static_cast<size_t>(i)] = kindOfType(table.cell(row, 2));
                break;
            }
        }
    }
    return kinds;
}

bool anyDeclaredKind(const std::vector<DeclaredKind>& kinds) {
    for (DeclaredKind kind : kinds)
        if (kind != DeclaredKind::None) return true;
    return false;
}

// Meant to be called at each row in turn: a kind survives only if no row's value contradicts it,
// and columns already None are not read again.
void dropUnfitKinds(sqlite3_stmt* statement, std::vector<DeclaredKind>& kinds) {
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] != DeclaredKind::None && !fits(kinds[i], statement, static_cast<int>(i)))
            kinds[i] = DeclaredKind::None;
}

bool checkDeclaredKinds(const RequestContext& request, sqlite3_stmt* statement,
                        std::vector<DeclaredKind>& kinds) {
    // With no kind left to disprove, the statement is not stepped at all.
    if (!anyDeclaredKind(kinds)) return true;
    const ColumnScan scan =
        scanColumnProfiles(request, statement, rowsOfView(request.vw.value_or("")),
                           [&kinds](sqlite3_stmt* row) { dropUnfitKinds(row, kinds); });
    // After false, the kinds reflect only the rows reached before the failure and are not proven
    // for the rest.
    return scan.end != RowsEnd::Failed;
}

const char* declaredTypeWord(DeclaredKind kind) {
    switch (kind) {
        case DeclaredKind::Date:
            return "DATE";
        case DeclaredKind::DateTime:
            return "DATETIME";
        case DeclaredKind::Boolean:
            return "BOOLEAN";
        default:
            return "";
    }
}

// "2024-02-29 10:00:00.5" has one decimal: the first 19 characters are copied, the blank becomes
// "T", ".5" and two zeros follow, and the result is "2024-02-29T10:00:00.500Z".
std::string geoPackageDateTime(const char* text) {
    const size_t length = std::strlen(text);
    const int decimals = dateTimeDecimals(text, length);
    if (decimals < 0) return text;  // not a fitting date-time: kept as it is
    std::string out(text, 19);
    out[10] = 'T';
    if (decimals > 0) {
        out.append(text + 19, static_cast<size_t>(decimals) + 1);
        out.append(static_cast<size_t>(3 - decimals), '0');
    }
    return out + "Z";
}

}  // namespace qp
