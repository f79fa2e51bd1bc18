/*
 * Turns a prepared query into the XML result document, line by line through an XmlLineSink that
 * does the formatting. The header and column list come first, then the element names are settled
 * once, and the row loop reuses them for each row it writes. Names pass through xmlElementName and
 * columnElementNames, while text values and attributes pass through the shared escaper. A failure
 * in the column list or the row loop ends the document early with -1, so what the sink holds by
 * then is incomplete.
 */
#include "download/xml_document.h"

#include <cstring>
#include <vector>

#include "download/kit/blob_text.h"
#include "query/column_info.h"
#include "query/row_loop.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/request_guard.h"
#include "support/text.h"

namespace qp {
namespace {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

// The characters of XML 1.0 (Char): tab, line feed, carriage return and
// everything from U+0020 except the surrogates, U+FFFE and U+FFFF.
bool xmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// NameStartChar of XML 1.0 (fifth edition) without ":".
bool nameStartCharacter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// NameChar of XML 1.0 (fifth edition) without ":".
bool nameCharacter(char32_t c) {
    return nameStartCharacter(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A null from SQLite becomes "", so callers can build strings from the result. The pointer belongs
// to the statement and is good only until the next step, reset or conversion of that column, so it
// must be copied or escaped at once.
const char* columnText(sqlite3_stmt* query, int column) {
    const unsigned char* text = sqlite3_column_text(query, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

bool writeColumnList(XmlLineSink& out, const RequestContext& request, sqlite3_stmt* query) {
    // Must run before the row loop, because collecting the infos may step and reset the same
    // statement. Nothing of the list has been written yet if it fails.
    auto infos = buildColumnInfos(request, query);
    if (!infos) return false;
    out.line("<columnNames>\n");
    const int count = sqlite3_column_count(query);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        const ColumnInfo* info = findColumnInfo(infos.get(), name ? name : "");
        std::string escaped = xmlAttributeEscape(name ? name : "");
        // A maximum length below 1 means there is none to report, and the attribute is left out
        // rather than written as 0.
        if (info->maxLength >= 1)
            out.line("<column name=\"%s\" type=\"%s\" nullable=\"%d\" maxLength=\"%d\" />\n",
                     escaped.c_str(), info->type.c_str(), info->nullable, info->maxLength);
        else
            out.line("<column name=\"%s\" type=\"%s\" nullable=\"%d\" />\n", escaped.c_str(),
                     info->type.c_str(), info->nullable);
    }
    out.line("</columnNames>\n");
    return true;
}

// A column's element: its name and, when the name had to change, the
// attribute that carries the column's real name (" name=\"...\"").
struct ColumnElement {
    std::string name;
    std::string nameAttribute;
};

// Writes one dataRow. The elements are parallel to the statement's columns, index for index, and
// the statement must stand on a row. The caller owns the scratch string, so its memory is reused
// from row to row.
void writeRow(XmlLineSink& out, const RequestContext& request, sqlite3_stmt* query,
              const std::vector<ColumnElement>& elements, const std::string& rowElement,
              long long number, std::string& real) {
    out.line("<dataRow>\n");
    out.line("<%s isNull=\"0\">%lld</%s>\n", rowElement.c_str(), number, rowElement.c_str());
    for (size_t i = 0; i < elements.size(); ++i) {
        const int column = static_cast<int>(i);
        const char* name = elements[i].name.c_str();
        const char* attribute = elements[i].nameAttribute.c_str();
        // SQLite types each value, not each column, so the choice is made anew for every row. The
        // type is read before any column text is fetched, since a conversion would leave it
        // undefined.
        switch (sqlite3_column_type(query, column)) {
            case SQLITE_INTEGER:
                // The attribute text brings its own leading blank and goes into the opening tag
                // only; the closing tag takes the bare name.
                out.line("<%s%s isNull=\"0\">%lld</%s>\n", name, attribute,
                         static_cast<long long>(sqlite3_column_int64(query, column)), name);
                break;
            case SQLITE_FLOAT:
                // appendExactFixed adds to the string, so without clearing, the previous real's
                // digits would stay in front.
                real.clear();
                appendExactFixed(real, sqlite3_column_double(query, column), out.realFormatter());
                out.line("<%s%s isNull=\"0\">%s</%s>\n", name, attribute, real.c_str(), name);
                break;
            case SQLITE_TEXT:
                out.line("<%s%s isNull=\"0\">%s</%s>\n", name, attribute,
                         xmlEscape(columnText(query, column)).c_str(), name);
                break;
            case SQLITE_BLOB:
                if (request.settings.FullBlobXml)
                    out.line("<%s%s isNull=\"0\">%s</%s>\n", name, attribute,
                             fullBlobText(query, column).c_str(), name);
                else
                    out.line("<%s%s isNull=\"0\">BLOB</%s>\n", name, attribute, name);
                break;
            default:
                out.line("<%s%s isNull=\"1\" />\n", name, attribute);
                break;
        }
    }
    out.line("</dataRow>\n");
}

}  // namespace

void XmlLineSink::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The sink uses up args here; one that needs them twice has to take a va_copy first.
    formatLine(format, args);
    va_end(args);
}

namespace {

std::string escapeXml(std::string_view text, bool attribute) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = bytes[at];
        if (c >= 0x80) {
            const size_t size = utf8CharacterLength(bytes, text.size(), at);
            // A malformed byte gives one replacement and moves on by one, so decoding can resume
            // at the next byte. A well-formed but forbidden character is skipped whole: the three
            // bytes of U+FFFE give a single U+FFFD.
            if (size == 0 || !xmlCharacter(utf8CodePoint(bytes, at, size))) {
                out += kReplacementCharacter;
                at += size ? size : 1;
            } else {
                out.append(text.data() + at, size);
                at += size;
            }
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                if (attribute)
                    out += "&#9;";
                else
                    out.push_back('\t');
                break;
            case '\n':
                if (attribute)
                    out += "&#10;";
                else
                    out.push_back('\n');
                break;
            default:
                // Only control characters below U+0020 fail here; bytes from 0x80 up were handled
                // above.
                if (xmlCharacter(c))
                    out.push_back(static_cast<char>(c));
                else
                    out += kReplacementCharacter;
                break;
        }
        ++at;
    }
    return out;
}

}  // namespace

std::string xmlEscape(std::string_view text) {
    return escapeXml(text, false);
}

std::string xmlAttributeEscape(std::string_view text) {
    return escapeXml(text, true);
}

std::string xmlElementName(std::string_view name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    std::string out;
    out.reserve(name.size() + 1);
    bool startsName = false;  // the first character of `out` may start a name
    for (size_t at = 0; at < name.size();) {
        const size_t size = utf8CharacterLength(bytes, name.size(), at);
        const char32_t point = size ? utf8CodePoint(bytes, at, size) : 0;
        const bool kept = size && nameCharacter(point);
        // A replaced first character counts as a valid start because "_" is one. A digit is kept
        // but cannot start a name, so "2nd col" becomes "2nd_col" and then "_2nd_col", while " a"
        // becomes just "_a".
        if (at == 0) startsName = !kept || nameStartCharacter(point);
        if (kept)
            out.append(name.data() + at, size);
        else
            out.push_back('_');
        at += size ? size : 1;
    }
    if (out.empty() || !startsName) out.insert(0, 1, '_');
    return out;
}

std::vector<std::string> columnElementNames(sqlite3_stmt* query, const std::string& rowElement) {
    const int count = sqlite3_column_count(query);
    std::vector<std::string> names;
    // Remembers which names differ from the real ones, as only those may be renamed below.
    std::vector<bool> changed;
    for (int i = 0; i < count; ++i) {
        const char* raw = sqlite3_column_name(query, i);
        std::string_view name = raw ? raw : "";
        names.push_back(xmlElementName(name));
        changed.push_back(names.back() != name);
    }
    // Looks at the names as they stand now, including those already renamed. The column's own
    // entry is skipped, or every name would clash with itself.
    auto taken = [&](const std::string& candidate, size_t self) {
        if (equalsIgnoreCase(candidate, rowElement)) return true;
        for (size_t i = 0; i < names.size(); ++i)
            if (i != self && equalsIgnoreCase(names[i], candidate)) return true;
        return false;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        // Columns "a b" and "a+b" both start as "a_b". The first is renamed to "a_b_1"; by the
        // time the second is checked "a_b" is free again, so it stays.
        if (!changed[i] || !taken(names[i], i)) continue;
        const std::string base = names[i];
        std::string candidate;
        // The condition builds the candidate and then tests it, so the body is empty. The names
        // are finite in number, so some suffix is free.
        for (int n = 1; candidate = base + "_" + std::to_string(n), taken(candidate, i); ++n) {
        }
        names[i] = candidate;
    }
    return names;
}

std::string rowNumberElementName(sqlite3_stmt* query) {
    // The comparison is with the real column names, not the element names. With columns "ufid" and
    // "ufid 1" this gives "ufid_1", and columnElementNames then moves the second column's "ufid_1"
    // to "ufid_1_1".
    return unusedColumnName(query, "ufid", "ufid_");
}

long long writeXmlResultDocument(XmlLineSink& out, RequestContext& request, sqlite3_stmt* query,
                                 const std::string& timestamp, int* truncated) {
    const InstanceSettings& settings = request.settings;
    out.line("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    out.line("<queryPumpResultSet>\n");
    // The view name and the address are escaped like any text, so a name
    // holding "&" or "<" still gives a well-formed document.
    out.line("<dataset>%s</dataset>\n", xmlEscape(request.vw.value_or("")).c_str());
    out.line("<timestamp>%s</timestamp>\n", timestamp.c_str());
    out.line("<requestURL>%s%s</requestURL>\n", xmlEscape(settings.CgiUrl.value_or("")).c_str(),
             buildQueryUrl(request, 1).c_str());
    if (!writeColumnList(out, request, query)) return -1;
    // Settled before the column elements, which have to avoid it.
    const std::string rowElement = rowNumberElementName(query);

    std::vector<ColumnElement> elements;
    const std::vector<std::string> names = columnElementNames(query, rowElement);
    for (int i = 0; i < sqlite3_column_count(query); ++i) {
        const char* raw = sqlite3_column_name(query, i);
        const std::string name = raw ? raw : "";
        const std::string& element = names[static_cast<size_t>(i)];
        elements.push_back(
            {element, element == name ? "" : " name=\"" + xmlAttributeEscape(name) + "\""});
    }
    out.line("<resultSetRows>\n");
    long long rows = 0;
    std::string real;  // scratch for a real's text
    // The index counts from 0 and the row numbers from 1, so the last number written is also the
    // row count. An empty result leaves rows at 0, which callers accept as success; only a
    // negative result means failure.
    if (forEachResultRow(request, query, truncated, [&](long long index) {
            writeRow(out, request, query, elements, rowElement, index + 1, real);
            rows = index + 1;
            return true;
        }) == RowsEnd::Failed)
        return -1;
    // Read after the loop, which is handed the same pointer.
    if (*truncated)
        out.line("<dataTruncation>%s</dataTruncation>\n",
                 settings.LabelDataTruncation.value_or("").c_str());
    out.line("</resultSetRows>\n");
    out.line("</queryPumpResultSet>\n");
    return rows;
}

}  // namespace qp
