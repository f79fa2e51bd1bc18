// The CSV downloads: the result set as one entry written straight into the
// archive, a line per row, values by storage class, reals reading back as
// the stored doubles. The csv download separates by commas; the csvx
// download (for spreadsheets) starts with a UTF-8 byte-order mark, separates
// by CsvExcelSeparator (";" unset), writes reals with CsvExcelDecimal when
// set, and keeps texts that a spreadsheet would run as formulas texts.
// With FullBlobCsv a BLOB is written as WKT (a geometry) or upper-case
// hexadecimal between double quotes instead of the word BLOB; with
// CsvGisFiles too, the csv archive also holds GDAL's .csvt and the .prj.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/kit/blob_text.h"
#include "download/kit/packaging.h"
#include "download/kit/view_geometry.h"
#include "download/producers.h"
#include "support/number_text.h"
#include "support/text.h"

namespace qp {
namespace {

// Appends a text as SpatiaLite's gaiaDoubleQuotedSql writes it, between
// double quotes: trailing blanks dropped, every double quote doubled.
void appendQuotedText(std::string& line, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    line.push_back('"');
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"') line.push_back('"');
        line.push_back(text[i]);
    }
    line.push_back('"');
}

// Whether a spreadsheet would take a text cell for a formula: it begins with
// "=", "+", "-", "@", a tab or a carriage return and is no plain number.
bool looksLikeFormula(std::string_view text) {
    if (text.empty()) return false;
    switch (text[0]) {
        case '=':
        case '@':
        case '\t':
        case '\r':
            return true;
        case '+':
        case '-':
            return !isDecimalNumber(text, ".,");
        default:
            return false;
    }
}

// How one CSV download writes its entry.
struct CsvForm {
    std::string separator;       // between two values
    bool byteOrderMark = false;  // the entry starts with EF BB BF
    // For spreadsheets: a text that would be taken for a formula gets a
    // leading "'", so it stays text.
    bool formulaGuard = false;
    // When not empty, reals are written in their shortest exact digits with
    // this decimal mark (between double quotes where it holds the separator).
    std::string decimalMark;
    // Gathers what .csvt needs to know of each column (CsvGisFiles).
    bool profile = false;
};

// What the rows of a column held, for its .csvt type.
struct CsvColumn {
    std::string name;
    bool integers = false, wideIntegers = false, reals = false, others = false;
};

// A text cell: between double quotes, with the formula guard of the form.
void appendTextCell(std::string& line, const char* text, const CsvForm& form) {
    if (form.formulaGuard && looksLikeFormula(text)) {
        std::string guarded = "'";
        guarded += text;
        appendQuotedText(line, guarded.c_str());
        return;
    }
    appendQuotedText(line, text);
}

// The GDAL column-type file of the entry: the geometry column as WKT,
// columns of integers as Integer (Integer64 beyond 32 bits), of numbers as
// Real, every other column as String.
std::string csvtText(const std::vector<CsvColumn>& columns, const std::string& geometryColumn) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) {
        const CsvColumn& c = columns[i];
        const char* type = "String";
        if (!geometryColumn.empty() && equalsIgnoreCase(c.name, geometryColumn))
            type = "WKT";
        else if (!c.others && c.reals)
            type = "Real";
        else if (!c.others && c.integers)
            type = c.wideIntegers ? "Integer64" : "Integer";
        text += (i > 0 ? ",\"" : "\"") + std::string(type) + "\"";
    }
    return text + "\r\n";
}

// Writes the header line and every row up to the row limit into the entry;
// with form.profile, `columns` learns what each column held.
bool writeCsvEntry(EntryStream& stream, const CsvForm& form, std::vector<CsvColumn>& columns) {
    ZipDownload& download = stream.download;
    sqlite3_stmt* query = download.query.get();
    const int count = sqlite3_column_count(query);
    const bool fullBlobs = download.request.settings.FullBlobCsv != 0;
    columns.assign(static_cast<size_t>(count), CsvColumn());
    std::string& buffer = stream.text;
    std::string real;  // scratch for a real with another decimal mark
    if (form.byteOrderMark) buffer += "\xEF\xBB\xBF";
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        columns[static_cast<size_t>(i)].name = name ? name : "";
        if (i > 0) buffer += form.separator;
        buffer.push_back('"');
        if (form.formulaGuard && name && looksLikeFormula(name)) buffer.push_back('\'');
        buffer += name ? name : "";
        buffer.push_back('"');
    }
    buffer += "\r\n";

    return download.writeRows([&](long long) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) buffer += form.separator;
            CsvColumn& column = columns[static_cast<size_t>(i)];
            switch (sqlite3_column_type(query, i)) {
                case SQLITE_INTEGER: {
                    const sqlite3_int64 value = sqlite3_column_int64(query, i);
                    appendInteger(buffer, value);
                    column.integers = true;
                    if (value < INT32_MIN || value > INT32_MAX) column.wideIntegers = true;
                    break;
                }
                case SQLITE_FLOAT:
                    column.reals = true;
                    if (form.decimalMark.empty()) {
                        appendExactFixed(buffer, sqlite3_column_double(query, i),
                                         FixedFormatter::Sqlite);
                        break;
                    }
                    real.clear();
                    appendShortestWithMark(real, sqlite3_column_double(query, i), form.decimalMark);
                    if (real.find(form.separator) == std::string::npos)
                        buffer += real;
                    else
                        buffer += "\"" + real + "\"";
                    break;
                case SQLITE_TEXT: {
                    column.others = true;
                    const unsigned char* text = sqlite3_column_text(query, i);
                    appendTextCell(buffer, text ? reinterpret_cast<const char*>(text) : "", form);
                    break;
                }
                case SQLITE_BLOB:
                    column.others = true;
                    if (fullBlobs)
                        appendQuotedText(buffer, fullBlobText(query, i).c_str());
                    else
                        buffer += "BLOB";
                    break;
                default:
                    break;  // NULL: nothing
            }
        }
        buffer += "\r\n";
        return stream.flushIfFull();
    }) != RowsEnd::Failed;
}

// Runs the skeleton with a CSV entry of the form, and with CsvGisFiles (and
// FullBlobCsv) set, the column types and the projection of the view beside it.
int writeCsvForm(RequestContext& request, int* truncated, const CsvForm& form) {
    std::vector<CsvColumn> columns;
    return runStreamedDownload(
        request, truncated, ".csv",
        [&](EntryStream& stream) { return writeCsvEntry(stream, form, columns); },
        [&](ZipDownload& download) {
            if (!form.profile) return true;
            const std::optional<RegisteredGeometry> geometry =
                lookupRegisteredGeometry(download.request);
            const std::string prj = geometry ? prjText(download.request, geometry->srid) : "";
            return download.addTextEntry(download.mainEntryName(".csvt"),
                                         csvtText(columns, geometry ? geometry->column : "")) &&
                   (prj.empty() || download.addTextEntry(download.mainEntryName(".prj"), prj));
        });
}

}  // namespace

int writeCsvDownload(RequestContext& request, int* truncated) {
    CsvForm form;
    form.separator = ",";
    form.profile = request.settings.CsvGisFiles && request.settings.FullBlobCsv;
    return writeCsvForm(request, truncated, form);
}

int writeCsvExcelDownload(RequestContext& request, int* truncated) {
    const Text& separator = request.settings.CsvExcelSeparator;
    CsvForm form;
    form.separator = separator && !separator->empty() ? *separator : ";";
    form.byteOrderMark = true;
    form.formulaGuard = true;
    form.decimalMark = request.settings.CsvExcelDecimal.value_or("");
    return writeCsvForm(request, truncated, form);
}

}  // namespace qp
