#include "download/dbf_fields.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/file_passes.h"
#include "download/kit/packaging.h"
#include "query/column_profile.h"
#include "support/diagnostics.h"
#include "support/number_text.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// Field widths a number needs at least in a text column, and the numeric
// fields of integer and real columns.
constexpr int IntegerTextWidth = 18;
constexpr int RealTextWidth = 24;
constexpr unsigned char IntegerFieldLength = 18;
constexpr unsigned char RealFieldLength = 19;
constexpr unsigned char RealFieldDecimals = 6;
// The integer part (sign included) a real field of the default size holds.
constexpr int RealIntegerWidth = RealFieldLength - 1 - RealFieldDecimals;
// The widest numeric field: the writers format a number into 128 bytes.
constexpr int MaxNumberFieldLength = 127;
// The most characters the text of a double can need on either side of the
// point (309 integer digits, 324 decimals with 15 significant digits).
constexpr int MaxNumberSide = 340;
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
void setNumberText(gaiaDbfFieldPtr field, std::string_view text) {
    if (text.size() > field->Length)
        gaiaSetNullValue(field);
    else
        gaiaSetStrValue(field, const_cast<char*>(text.data()));
}

// What the numbers of one column need beyond the default fields, counted
// as histograms: how many values need an integer part of n characters (sign
// included), how many need n decimals to keep their significant digits.
// Only values outside the default fields are counted, so a column of
// ordinary numbers costs two comparisons per value.
struct NumberNeeds {
    std::vector<long long> integerWidths;  // by width, values wider than the default
    std::vector<long long> decimals;       // by decimals, values needing more than 6
    long long notFinite = 0;               // infinities: no field holds them
    int widestInteger = 0;                 // the widest integer value (text length)
    void countWidth(int width) {
        if (integerWidths.empty()) integerWidths.assign(MaxNumberSide + 1, 0);
        ++integerWidths[static_cast<size_t>(std::min(width, MaxNumberSide))];
    }
    void countDecimals(int places) {
        if (decimals.empty()) decimals.assign(MaxNumberSide + 1, 0);
        ++decimals[static_cast<size_t>(std::min(places, MaxNumberSide))];
    }
};

// Integers up to this magnitude fit every numeric field.
constexpr sqlite3_int64 kPlainInteger = 99999999999LL;  // 11 digits

void noteInteger(NumberNeeds& needs, sqlite3_int64 value) {
    if (value >= -kPlainInteger && value <= kPlainInteger) return;
    const int width = integerTextLength(value);
    needs.widestInteger = std::max(needs.widestInteger, width);
    if (width > RealIntegerWidth) needs.countWidth(width);
}

// The decimals a real below 1e-6 needs to show its significant digits (as
// many as "%.15g" gives it).
int decimalsNeeded(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
    const char* exponent = std::strchr(text, 'e');
    if (!exponent) return RealFieldDecimals;
    int digits = static_cast<int>(exponent - text) - 1;  // without the point
    while (digits > 1 && text[digits] == '0') --digits;
    return -std::atoi(exponent + 1) + digits - 1;
}

void noteReal(NumberNeeds& needs, double value) {
    const double magnitude = std::fabs(value);
    if (magnitude < 1e11 && (magnitude >= 1e-6 || magnitude == 0)) return;
    if (!std::isfinite(value)) {
        ++needs.notFinite;
    } else if (magnitude >= 1e11) {
        // The integer part as the field's "%1.6f" text shows it (rounding may add a digit).
        const int width = std::snprintf(nullptr, 0, "%1.6f", value) - 1 - RealFieldDecimals;
        if (width > RealIntegerWidth) needs.countWidth(width);
    } else {
        needs.countDecimals(decimalsNeeded(value));
    }
}

// The size of a real column's field: N 19.6 when every value fits it;
// otherwise an integer part as wide as the widest value needs and as many
// decimals as the smallest values need, within MaxNumberFieldLength (the
// integer part first: a value cut there would be lost, one cut in its
// decimals only rounded). *changed counts the values the field cannot keep.
void sizeRealField(const NumberNeeds& needs, unsigned char* length, unsigned char* decimals,
                   long long* changed) {
    int integerWidth = RealIntegerWidth, places = RealFieldDecimals;
    for (int w = 0; w < static_cast<int>(needs.integerWidths.size()); ++w)
        if (needs.integerWidths[static_cast<size_t>(w)] > 0 &&
            w <= MaxNumberFieldLength - 1 - RealFieldDecimals)
            integerWidth = std::max(integerWidth, w);
    for (int d = 0; d < static_cast<int>(needs.decimals.size()); ++d)
        if (needs.decimals[static_cast<size_t>(d)] > 0 &&
            d <= MaxNumberFieldLength - 1 - integerWidth)
            places = std::max(places, d);
    *changed = needs.notFinite;
    for (int w = integerWidth + 1; w < static_cast<int>(needs.integerWidths.size()); ++w)
        *changed += needs.integerWidths[static_cast<size_t>(w)];
    for (int d = places + 1; d < static_cast<int>(needs.decimals.size()); ++d)
        *changed += needs.decimals[static_cast<size_t>(d)];
    *length = static_cast<unsigned char>(integerWidth + 1 + places);
    *decimals = static_cast<unsigned char>(places);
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
    const int count = sqlite3_column_count(statement);
    std::vector<NumberNeeds> needs(static_cast<size_t>(count));
    std::vector<long long> cutTexts(static_cast<size_t>(count), 0);
    const ColumnScan scan = scanColumnProfiles(
        request, statement, rowsOfView(request.vw.value_or("")), [&](sqlite3_stmt* row) {
            for (int i = 0; i < count; ++i) {
                switch (sqlite3_column_type(row, i)) {
                    case SQLITE_TEXT:
                        if (sqlite3_column_bytes(row, i) > MaxDbfFieldLength)
                            ++cutTexts[static_cast<size_t>(i)];
                        break;
                    case SQLITE_FLOAT:
                        noteReal(needs[static_cast<size_t>(i)], sqlite3_column_double(row, i));
                        break;
                    case SQLITE_INTEGER:
                        noteInteger(needs[static_cast<size_t>(i)], sqlite3_column_int64(row, i));
                        break;
                    default:
                        break;
                }
            }
        });
    if (scan.end == RowsEnd::Failed) return std::nullopt;
    if (scan.end == RowsEnd::Limited) *truncated = 1;
    if (scan.rows == 0) return std::nullopt;

    DbfFields fields;
    fields.columnCount = count;
    fields.columnHasField.assign(static_cast<size_t>(count), false);
    for (const ColumnProfile& column : scan.columns) fields.columnNames.push_back(column.name);
    fields.changedValues.assign(static_cast<size_t>(count), 0);
    fields.lostNumbers.assign(static_cast<size_t>(count), 0);
    fields.list.reset(gaiaAllocDbfList());
    if (!fields.list) return std::nullopt;
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        const ColumnProfile& column = scan.columns[static_cast<size_t>(i)];
        const NumberNeeds& need = needs[static_cast<size_t>(i)];
        unsigned char type, length, decimals = 0;
        if (column.texts > 0) {
            // A number among the texts is never cut: the field holds its text.
            int width = std::max(column.longestText, need.widestInteger);
            if (column.reals > 0) width = std::max(width, RealTextWidth);
            if (column.integers > 0) width = std::max(width, IntegerTextWidth);
            type = 'C';
            length = static_cast<unsigned char>(std::min(width, MaxDbfFieldLength));
            fields.changedValues[static_cast<size_t>(i)] = cutTexts[static_cast<size_t>(i)];
        } else if (column.reals > 0) {
            type = 'N';
            long long lost = 0;
            sizeRealField(need, &length, &decimals, &lost);
            fields.changedValues[static_cast<size_t>(i)] = lost;
            fields.lostNumbers[static_cast<size_t>(i)] = lost;
        } else if (column.integers > 0) {
            // At most 20 characters: every integer fits.
            type = 'N';
            length =
                static_cast<unsigned char>(std::max<int>(IntegerFieldLength, need.widestInteger));
        } else {
            continue;  // only NULL or BLOB values: no field for this column
        }
        gaiaAddDbfField(fields.list.get(), fields.columnNames[static_cast<size_t>(i)].data(), type,
                        offset, length, decimals);
        fields.columnHasField[static_cast<size_t>(i)] = true;
        offset += length;  // the next field starts after the length really given
    }
    if (!dbfWriterCanHold(*fields.list)) return std::nullopt;
    return fields;
}

void reportLostNumbers(const RequestContext& request, const DbfFields& fields) {
    for (size_t i = 0; i < fields.lostNumbers.size(); ++i)
        if (fields.lostNumbers[i] > 0)
            reportError(
                "queryPump: DBF table of %s: %lld value(s) of column %s too large or too small "
                "for a DBF number field (written as null or rounded)\n",
                request.vw.value_or("").c_str(), fields.lostNumbers[i],
                fields.columnNames[i].c_str());
}

std::vector<std::string> dbfMetainfoLines(const DbfFields& fields,
                                          const std::vector<std::string>& fieldNames,
                                          std::string_view geometryColumn) {
    std::vector<std::string> renamed, leftOut, changed;
    size_t field = 0;
    for (size_t i = 0; i < fields.columnNames.size(); ++i) {
        const std::string& column = fields.columnNames[i];
        if (!fields.columnHasField[i]) {
            if (geometryColumn.empty() || !equalsIgnoreCase(column, geometryColumn))
                leftOut.push_back(column);
            continue;
        }
        if (field < fieldNames.size() && fieldNames[field] != column)
            renamed.push_back("  " + column + " -> " + fieldNames[field]);
        ++field;
        if (fields.changedValues[i] > 0)
            changed.push_back(sqlFormat("  %s: %lld", column.c_str(), fields.changedValues[i]));
    }
    std::vector<std::string> lines;
    if (!renamed.empty()) {
        lines.push_back("");
        lines.push_back("Fields renamed (column -> field):");
        lines.insert(lines.end(), renamed.begin(), renamed.end());
    }
    if (!leftOut.empty()) {
        std::string list;
        for (const std::string& column : leftOut) list += (list.empty() ? "" : ", ") + column;
        lines.push_back("");
        lines.push_back("Columns left out (only NULL or BLOB values): " + list);
    }
    if (!changed.empty()) {
        lines.push_back("");
        lines.push_back("Values changed (texts cut to 255 bytes, numbers no DBF field holds):");
        lines.insert(lines.end(), changed.begin(), changed.end());
    }
    return lines;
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
    NumberText number;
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
                    setNumberText(field, number.integer(value));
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
                    setNumberText(field, number.fixed(value, 6));
                } else if (!std::isfinite(value) ||
                           realTextLength(value, field->Decimals, field->Length) > field->Length) {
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

std::optional<DbfFields> prepareDbfTable(ZipDownload& download) {
    sqlite3_stmt* query = download.query.get();
    std::optional<DbfFields> fields = deriveDbfFields(download.request, query, download.truncated);
    if (!fields) return std::nullopt;
    reportLostNumbers(download.request, *fields);
    if (sqlite3_reset(query) != SQLITE_OK) return std::nullopt;
    return fields;
}

bool writeDbfRecords(ZipDownload& download, gaiaDbfList& layout, const DbfFields& fields,
                     const std::function<void(gaiaDbfListPtr record)>& write) {
    sqlite3_stmt* query = download.query.get();
    const bool stepped = download.writeRows([&](long long) {
        DbfList record(gaiaCloneDbfEntity(&layout));
        fillDbfRecord(record.get(), query, &fields.columnHasField);
        write(record.get());
        return true;
    }) != RowsEnd::Failed;
    download.query.reset();
    return stepped;
}

bool finishDbfTable(ZipDownload& download, const DbfFields& fields, const std::string& path,
                    std::string_view geometryColumn) {
    std::vector<std::string> fieldNames;
    if (!finishDbfFile(path, dbfDateOf(download.timestamp), &fieldNames)) return false;
    download.metainfoLines = dbfMetainfoLines(fields, fieldNames, geometryColumn);
    return true;
}

}  // namespace qp
