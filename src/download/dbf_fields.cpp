#include "download/dbf_fields.h"

#include <cstdio>
#include <cstring>

#include "download/packaging.h"
#include "support/text.h"

namespace qp {
namespace {

enum class ColumnKind { None, Integer, Real, Text };

// Field widths a number needs at least in a text column, and the numeric
// fields of integer and real columns.
constexpr int IntegerTextWidth = 18;
constexpr int RealTextWidth = 24;
constexpr unsigned char IntegerFieldLength = 18;
constexpr unsigned char RealFieldLength = 19;
constexpr unsigned char RealFieldDecimals = 6;
// The writers shorten a long name to its first 9 bytes and one of 36
// suffix characters ("0" to "9", "A" to "Z").
constexpr size_t ShortNamePrefix = 9;
constexpr int ShortNameSuffixes = 36;

// The first `ShortNamePrefix` bytes of a name (the whole name when shorter).
std::string_view namePrefix(std::string_view name) {
    return name.substr(0, std::min(name.size(), ShortNamePrefix));
}

// The number of bytes the writer's "%lld" / "%1.<decimals>f" text of a value
// takes; the writer leaves a value whose text is longer than its field
// null, and aborts on one longer than its 128-byte buffer.
int integerTextLength(sqlite3_int64 value) {
    // Counted on the unsigned magnitude, so the most negative value is safe.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    int digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits + (value < 0 ? 1 : 0);
}

// Most reals are far inside their field: below 10^(width - decimals - 3) the
// text (sign, integer digits, one more digit from rounding, point, decimals)
// cannot exceed the width, so formatting it just to measure is skipped.
int realTextLength(double value, int decimals, int width) {
    static const double kPowersOfTen[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                          1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    const int integerDigits = width - decimals - 3;
    if (integerDigits >= 0 && integerDigits < 18 && value > -kPowersOfTen[integerDigits] &&
        value < kPowersOfTen[integerDigits])
        return width;
    return std::snprintf(nullptr, 0, "%1.*f", decimals, value);
}

// Sets a text into a "C" field: null when empty after the guards.
void setTextValue(gaiaDbfFieldPtr field, const char* text, size_t length) {
    std::string value = dbfFieldText(text, length, field->Length);
    gaiaSetStrValue(field, value.data());
}

// Sets a number's text into a "C" field, or null when the text does not
// fit: a number is never cut.
void setNumberText(gaiaDbfFieldPtr field, const char* text) {
    if (std::strlen(text) > field->Length)
        gaiaSetNullValue(field);
    else
        gaiaSetStrValue(field, const_cast<char*>(text));
}

}  // namespace

std::string dbfFieldText(const char* text, size_t length, int fieldLength) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t limit = fieldLength > 0 ? static_cast<size_t>(fieldLength) : 0;
    std::string out;
    size_t at = 0;
    while (at < length && bytes[at] != 0) {
        size_t size = utf8CharacterLength(bytes, length, at);
        if (out.size() + (size ? size : 1) > limit) break;
        if (size == 0) {
            out.push_back('?');
            ++at;
        } else {
            out.append(text + at, size);
            at += size;
        }
    }
    return out;
}

std::optional<DbfFields> deriveDbfFields(const RequestContext& request, sqlite3_stmt* statement,
                                         int* truncated) {
    std::vector<std::string> names;
    std::vector<ColumnKind> kinds;
    std::vector<int> widths;
    int count = 0;
    long long rows = 0;
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::nullopt;
        if (!rowWithinLimit(request, rows, truncated)) break;
        if (rows == 0) {
            count = sqlite3_column_count(statement);
            for (int i = 0; i < count; ++i) {
                const char* name = sqlite3_column_name(statement, i);
                names.emplace_back(name ? name : "");
            }
            kinds.assign(static_cast<size_t>(count), ColumnKind::None);
            widths.assign(static_cast<size_t>(count), 0);
        }
        for (int i = 0; i < count; ++i) {
            ColumnKind& kind = kinds[static_cast<size_t>(i)];
            int& width = widths[static_cast<size_t>(i)];
            switch (sqlite3_column_type(statement, i)) {
                case SQLITE_TEXT:
                    kind = ColumnKind::Text;
                    width = std::max(width, sqlite3_column_bytes(statement, i));
                    break;
                case SQLITE_FLOAT:
                    if (kind != ColumnKind::Text) kind = ColumnKind::Real;
                    width = std::max(width, RealTextWidth);
                    break;
                case SQLITE_INTEGER:
                    if (kind == ColumnKind::None) kind = ColumnKind::Integer;
                    width = std::max(width, IntegerTextWidth);
                    break;
                default:
                    break;  // NULL and BLOB leave the column as it is
            }
        }
        ++rows;
    }
    if (rows == 0) return std::nullopt;

    DbfFields fields;
    fields.columnCount = count;
    fields.columnHasField.assign(static_cast<size_t>(count), false);
    fields.list.reset(gaiaAllocDbfList());
    if (!fields.list) return std::nullopt;
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char type, length, decimals = 0;
        switch (kinds[static_cast<size_t>(i)]) {
            case ColumnKind::Text:
                type = 'C';
                length = static_cast<unsigned char>(
                    std::min(widths[static_cast<size_t>(i)], MaxDbfFieldLength));
                break;
            case ColumnKind::Real:
                type = 'N';
                length = RealFieldLength;
                decimals = RealFieldDecimals;
                break;
            case ColumnKind::Integer:
                type = 'N';
                length = IntegerFieldLength;
                break;
            default:
                continue;  // no field for this column
        }
        gaiaAddDbfField(fields.list.get(), names[static_cast<size_t>(i)].data(), type, offset,
                        length, decimals);
        fields.columnHasField[static_cast<size_t>(i)] = true;
        offset += length;  // the next field starts after the length really given
    }
    if (!dbfWriterCanHold(*fields.list)) return std::nullopt;
    return fields;
}

bool dbfWriterCanHold(const gaiaDbfList& fields) {
    long long recordLength = 1;  // the deletion mark
    for (gaiaDbfFieldPtr field = fields.First; field; field = field->Next)
        recordLength += field->Length;
    if (recordLength > MaxDbfRecordLength) return false;

    for (gaiaDbfFieldPtr field = fields.First; field; field = field->Next) {
        std::string_view name = field->Name ? field->Name : "";
        if (name.size() < DbfNameBufferSize) continue;
        // A name this long is copied safely only after it was shortened, and
        // the writer gives up shortening when every suffix is taken.
        int sharing = 0;
        for (gaiaDbfFieldPtr other = fields.First; other; other = other->Next) {
            if (other == field) continue;
            std::string_view otherName = other->Name ? other->Name : "";
            if (otherName.size() >= ShortNamePrefix &&
                equalsIgnoreCase(namePrefix(otherName), namePrefix(name)))
                ++sharing;
        }
        if (sharing >= ShortNameSuffixes) return false;
    }
    return true;
}

gaiaDbfFieldPtr findDbfField(gaiaDbfListPtr record, std::vector<bool>& marks,
                             std::string_view columnName) {
    size_t index = 0;
    for (gaiaDbfFieldPtr field = record->First; field; field = field->Next, ++index) {
        if (field->Name && equalsIgnoreCase(field->Name, columnName)) {
            if (index < marks.size()) marks[index] = true;
            return field;
        }
    }
    index = 0;
    for (gaiaDbfFieldPtr field = record->First; field; field = field->Next, ++index) {
        if (index < marks.size() && marks[index]) continue;
        if (field->Name && equalsIgnoreCase(namePrefix(field->Name), namePrefix(columnName))) {
            if (index < marks.size()) marks[index] = true;
            return field;
        }
    }
    return nullptr;
}

// By the value's storage class and the field's type:
//   value     "C" field                           "N" field
//   NULL      null                                null
//   BLOB      null                                null
//   TEXT      the text (valid UTF-8, cut)         null
//   INTEGER   its "%lld" text, null if too long   the integer, null if too long
//   FLOAT     its "%1.6f" text, null if too long  the real, null if too long
void fillDbfRecord(gaiaDbfListPtr record, sqlite3_stmt* statement,
                   const std::vector<bool>* columnHasField) {
    size_t fieldCount = 0;
    for (gaiaDbfFieldPtr field = record->First; field; field = field->Next) ++fieldCount;
    std::vector<bool> marks(fieldCount, false);
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        if (columnHasField && (static_cast<size_t>(i) >= columnHasField->size() ||
                               !(*columnHasField)[static_cast<size_t>(i)]))
            continue;
        const char* name = sqlite3_column_name(statement, i);
        gaiaDbfFieldPtr field = findDbfField(record, marks, name ? name : "");
        if (!field) continue;
        const bool text = field->Type == 'C';
        switch (sqlite3_column_type(statement, i)) {
            case SQLITE_TEXT:
                if (text)
                    setTextValue(field,
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                 static_cast<size_t>(sqlite3_column_bytes(statement, i)));
                else
                    gaiaSetNullValue(field);
                break;
            case SQLITE_INTEGER: {
                sqlite3_int64 value = sqlite3_column_int64(statement, i);
                if (text) {
                    char buffer[32];
                    sqlite3_snprintf(sizeof buffer, buffer, "%lld", value);
                    setNumberText(field, buffer);
                } else if (integerTextLength(value) > field->Length) {
                    gaiaSetNullValue(field);
                } else {
                    gaiaSetIntValue(field, value);
                }
                break;
            }
            case SQLITE_FLOAT: {
                double value = sqlite3_column_double(statement, i);
                if (text) {
                    // The largest double has 309 integer digits; 6 decimals follow.
                    char buffer[400];
                    sqlite3_snprintf(sizeof buffer, buffer, "%1.6f", value);
                    setNumberText(field, buffer);
                } else if (realTextLength(value, field->Decimals, field->Length) > field->Length) {
                    gaiaSetNullValue(field);
                } else {
                    gaiaSetDoubleValue(field, value);
                }
                break;
            }
            default:
                gaiaSetNullValue(field);
                break;
        }
    }
}

}  // namespace qp
