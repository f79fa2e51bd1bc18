// The CSV downloads: the result set as one entry written straight into the
// archive, a line per row, values by storage class. The csv download
// separates by commas; the csvx download (for spreadsheets) starts with a
// UTF-8 byte-order mark and separates by CsvExcelSeparator (";" unset), so
// spreadsheet programs of every locale take its cells and its encoding.
// With FullBlobCsv a BLOB is written as WKT (a geometry) or upper-case
// hexadecimal between double quotes instead of the word BLOB.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "download/kit/blob_text.h"
#include "download/kit/packaging.h"
#include "download/producers.h"
#include "support/number_text.h"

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

// How one CSV download writes its entry.
struct CsvForm {
    std::string separator;  // between two values
    bool byteOrderMark;     // the entry starts with EF BB BF
};

// Writes the header line and every row up to the row limit into the entry.
bool writeCsvEntry(EntryStream& stream, const CsvForm& form) {
    ZipDownload& download = stream.download;
    sqlite3_stmt* query = download.query.get();
    const int count = sqlite3_column_count(query);
    const bool fullBlobs = download.request.settings.FullBlobCsv != 0;
    std::string& buffer = stream.text;
    if (form.byteOrderMark) buffer += "\xEF\xBB\xBF";
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        if (i > 0) buffer += form.separator;
        buffer.push_back('"');
        buffer += name ? name : "";
        buffer.push_back('"');
    }
    buffer += "\r\n";

    return download.writeRows([&](long long) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) buffer += form.separator;
            switch (sqlite3_column_type(query, i)) {
                case SQLITE_INTEGER:
                    appendInteger(buffer, sqlite3_column_int64(query, i));
                    break;
                case SQLITE_FLOAT:
                    appendFixed(buffer, sqlite3_column_double(query, i), 18);
                    break;
                case SQLITE_TEXT: {
                    const unsigned char* text = sqlite3_column_text(query, i);
                    appendQuotedText(buffer, text ? reinterpret_cast<const char*>(text) : "");
                    break;
                }
                case SQLITE_BLOB:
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

// Runs the skeleton with a CSV entry of the form.
int writeCsvForm(RequestContext& request, int* truncated, const CsvForm& form) {
    return runStreamedDownload(request, truncated, ".csv", [&form](EntryStream& stream) {
        return writeCsvEntry(stream, form);
    });
}

}  // namespace

int writeCsvDownload(RequestContext& request, int* truncated) {
    return writeCsvForm(request, truncated, {",", false});
}

int writeCsvExcelDownload(RequestContext& request, int* truncated) {
    const Text& separator = request.settings.CsvExcelSeparator;
    return writeCsvForm(request, truncated,
                        {separator && !separator->empty() ? *separator : ";", true});
}

}  // namespace qp
