#include "download/xml_document.h"

#include <cstring>
#include <vector>

#include "download/packaging.h"
#include "query/column_info.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/spatialite_api.h"
// clang-format off
#include <spatialite/gaiaexif.h>
// clang-format on
#include "support/text.h"

namespace qp {
namespace {

// A decoded geometry, freed when the owner goes.
struct GeometryFree {
    void operator()(gaiaGeomColl* geometry) const { gaiaFreeGeomColl(geometry); }
};
using Geometry = std::unique_ptr<gaiaGeomColl, GeometryFree>;

// The WKT of a SpatiaLite geometry BLOB; empty when the bytes are no
// geometry, cannot be decoded, or give no text.
std::string geometryWkt(const unsigned char* blob, int size) {
    if (size <= 0 || gaiaGuessBlobType(blob, size) != GAIA_GEOMETRY_BLOB) return std::string();
    Geometry geometry(gaiaFromSpatiaLiteBlobWkb(blob, static_cast<unsigned int>(size)));
    if (!geometry) return std::string();
    gaiaOutBuffer buffer;
    gaiaOutBufferInitialize(&buffer);
    gaiaOutWkt(&buffer, geometry.get());
    std::string wkt;
    if (!buffer.Error && buffer.Buffer && buffer.WriteOffset > 0)
        wkt.assign(buffer.Buffer, static_cast<size_t>(buffer.WriteOffset));
    gaiaOutBufferReset(&buffer);
    return wkt;
}

// The text of a BLOB when FullBlobXml is on: WKT for a geometry, else hex.
std::string fullBlobText(sqlite3_stmt* query, int column) {
    const unsigned char* blob =
        static_cast<const unsigned char*>(sqlite3_column_blob(query, column));
    int size = sqlite3_column_bytes(query, column);
    std::string wkt = geometryWkt(blob, size);
    if (!wkt.empty()) return wkt;
    return hexEncode(blob, static_cast<size_t>(size));
}

const char* columnText(sqlite3_stmt* query, int column) {
    const unsigned char* text = sqlite3_column_text(query, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

void writeColumnList(XmlLineSink& out, const RequestContext& request, sqlite3_stmt* query) {
    auto infos = buildColumnInfos(request, query);
    out.line("<columnNames>\n");
    const int count = sqlite3_column_count(query);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        const ColumnInfo* info = findColumnInfo(infos.get(), name ? name : "");
        std::string escaped = xmlEscape(name ? name : "");
        if (info->maxLength >= 1)
            out.line("<column name=\"%s\" type=\"%s\" nullable=\"%d\" maxLength=\"%d\" />\n",
                     escaped.c_str(), info->type.c_str(), info->nullable, info->maxLength);
        else
            out.line("<column name=\"%s\" type=\"%s\" nullable=\"%d\" />\n", escaped.c_str(),
                     info->type.c_str(), info->nullable);
    }
    out.line("</columnNames>\n");
}

void writeRow(XmlLineSink& out, const RequestContext& request, sqlite3_stmt* query,
              const std::vector<std::string>& elements, const std::string& rowElement,
              long long number) {
    out.line("<dataRow>\n");
    out.line("<%s isNull=\"0\">%lld</%s>\n", rowElement.c_str(), number, rowElement.c_str());
    for (size_t i = 0; i < elements.size(); ++i) {
        const int column = static_cast<int>(i);
        const char* name = elements[i].c_str();
        switch (sqlite3_column_type(query, column)) {
            case SQLITE_INTEGER:
                out.line("<%s isNull=\"0\">%lld</%s>\n", name,
                         static_cast<long long>(sqlite3_column_int64(query, column)), name);
                break;
            case SQLITE_FLOAT:
                out.line("<%s isNull=\"0\">%1.18f</%s>\n", name,
                         sqlite3_column_double(query, column), name);
                break;
            case SQLITE_TEXT:
                out.line("<%s isNull=\"0\">%s</%s>\n", name,
                         xmlEscape(columnText(query, column)).c_str(), name);
                break;
            case SQLITE_BLOB:
                if (request.settings.FullBlobXml)
                    out.line("<%s isNull=\"0\">%s</%s>\n", name,
                             fullBlobText(query, column).c_str(), name);
                else
                    out.line("<%s isNull=\"0\">BLOB</%s>\n", name, name);
                break;
            default:
                out.line("<%s isNull=\"1\" />\n", name);
                break;
        }
    }
    out.line("</dataRow>\n");
}

}  // namespace

void XmlLineSink::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatLine(format, args);
    va_end(args);
}

std::string xmlEscape(std::string_view text) {
    size_t size = 0;
    for (char c : text) {
        switch (c) {
            case '&':
                size += 5;
                break;
            case '>':
            case '<':
                size += 4;
                break;
            case '"':
                size += 6;
                break;
            default:
                size += 1;
                break;
        }
    }
    std::string out;
    out.reserve(size);
    for (char c : text) {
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
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

std::string rowNumberElementName(sqlite3_stmt* query) {
    const int count = sqlite3_column_count(query);
    auto taken = [&](const std::string& candidate) {
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(query, i);
            if (name && equalsIgnoreCase(name, candidate)) return true;
        }
        return false;
    };
    std::string candidate = "ufid";
    for (int n = 1; taken(candidate); ++n) candidate = "ufid_" + std::to_string(n);
    return candidate;
}

void writeXmlResultDocument(XmlLineSink& out, RequestContext& request, sqlite3_stmt* query,
                            const std::string& timestamp, int* truncated) {
    const InstanceSettings& settings = request.settings;
    out.line("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    out.line("<queryPumpResultSet>\n");
    out.line("<dataset>%s</dataset>\n", request.vw.value_or("").c_str());
    out.line("<timestamp>%s</timestamp>\n", timestamp.c_str());
    out.line("<requestURL>%s%s</requestURL>\n", settings.CgiUrl.value_or("").c_str(),
             buildQueryUrl(request, 1).c_str());
    writeColumnList(out, request, query);
    const std::string rowElement = rowNumberElementName(query);

    std::vector<std::string> elements;
    for (int i = 0; i < sqlite3_column_count(query); ++i) {
        const char* name = sqlite3_column_name(query, i);
        elements.push_back(xmlEscape(name ? name : ""));
    }
    out.line("<resultSetRows>\n");
    for (long long rows = 0; sqlite3_step(query) == SQLITE_ROW; ++rows) {
        if (!rowWithinLimit(request, rows, truncated)) break;
        writeRow(out, request, query, elements, rowElement, rows + 1);
    }
    if (*truncated)
        out.line("<dataTruncation>%s</dataTruncation>\n",
                 settings.LabelDataTruncation.value_or("").c_str());
    out.line("</resultSetRows>\n");
    out.line("</queryPumpResultSet>\n");
}

}  // namespace qp
