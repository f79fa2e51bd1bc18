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

#include "download/packaging.h"
#include "download/producers.h"
#include "download/xml_document.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// Rows are gathered into a buffer of about this size before they go into
// the entry, so the zip writer sees few large writes.
constexpr size_t kFlushSize = 65536;

// Appends a number as sqlite3_mprintf formats it (no allocation per value).
void appendInteger(std::string& line, sqlite3_int64 value) {
    char text[32];
    sqlite3_snprintf(sizeof text, text, "%lld", value);
    line += text;
}

void appendReal(std::string& line, double value) {
    // The largest double needs 309 integer digits, the point and 18 decimals.
    char text[400];
    sqlite3_snprintf(sizeof text, text, "%1.18f", value);
    line += text;
}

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
bool writeCsvEntry(ZipDownload& download, const CsvForm& form) {
    sqlite3_stmt* query = download.query.get();
    const int count = sqlite3_column_count(query);
    const bool fullBlobs = download.request.settings.FullBlobCsv != 0;
    std::string buffer;
    buffer.reserve(kFlushSize + 4096);
    if (form.byteOrderMark) buffer += "\xEF\xBB\xBF";
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        if (i > 0) buffer += form.separator;
        buffer.push_back('"');
        buffer += name ? name : "";
        buffer.push_back('"');
    }
    buffer += "\r\n";

    Step step;
    for (long long rows = 0; (step = stepRow(query)) == Step::Row; ++rows) {
        if (!download.mayWriteRow(rows)) break;
        for (int i = 0; i < count; ++i) {
            if (i > 0) buffer += form.separator;
            switch (sqlite3_column_type(query, i)) {
                case SQLITE_INTEGER:
                    appendInteger(buffer, sqlite3_column_int64(query, i));
                    break;
                case SQLITE_FLOAT:
                    appendReal(buffer, sqlite3_column_double(query, i));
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
        if (buffer.size() >= kFlushSize) {
            if (!download.writeEntry(buffer)) return false;
            buffer.clear();
        }
    }
    if (step == Step::Error) {
        reportRowsFailure(download.request.db, download.view());
        return false;
    }
    return download.writeEntry(buffer);
}

// Runs the skeleton with a CSV entry of the form.
int writeCsvForm(RequestContext& request, int* truncated, const CsvForm& form) {
    return runZipDownload(request, truncated, [&form](ZipDownload& download) {
        download.takeStamp();
        if (!download.openMainEntry(download.mainEntryName(".csv"))) return false;
        bool written = writeCsvEntry(download, form);
        download.query.reset();
        return written && download.closeEntry();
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
