/*
 * Answers requests for a collection's features, as a page of items or as a single one, in GeoJSON
 * or HTML. readItemsQuery checks the request's fields and turns them into one SQL condition with
 * numbered parameters; answerItems then runs a row query and a count query over that same
 * condition. Bodies are built completely in memory before anything is sent, so an error in the
 * middle of the rows can still be answered with an error status. Item pages go out through
 * deliverItems, which also logs them, while a single item is sent directly.
 */
#include "ogcapi/items.h"

#include <charconv>
#include <ctime>
#include <optional>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "download/geojson_features.h"
#include "log/access_log.h"
#include "query/bbox_sql.h"
#include "query/bound_sql.h"
#include "query/cql2_filter.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

constexpr long long kDefaultLimit = 10;
// Both values apply only when the instance's own settings are zero or negative.
constexpr long long kDefaultMaxLimit = 1000;

// A refused request: the status and what the client is told.
struct Refusal {
    // The status defaults to a client error; the one refusal with another status is the 500 for a
    // geometry check that cannot be prepared.
    int status = 400;
    std::string description;
};

bool isDecimal(const std::string& text) {
    // Eighteen digits always fit a long long, so the std::stoll calls made after this check cannot
    // throw. Signs, blanks and an empty text are refused.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Names cannot be bound as parameters, so they go into the SQL as quoted identifiers.
std::string quoted(const std::string& name) {
    return "\"" + quotedName(name) + "\"";
}

// The value of a property filter as its column's declared type compares
// it: a number for number columns when the text is one, else the text.
SqlValue typedValue(const CollectionColumn& column, const std::string& text) {
    const std::string type = lowerCaseAscii(column.declaredType);
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (type.find("int") != std::string::npos) {
        long long value = 0;
        auto [stop, error] = std::from_chars(begin, end, value);
        // The whole text has to be a number: "12" is bound as an integer, while "12abc" or a value
        // out of range is bound as text. The tests are not exclusive, so a text that fails here
        // can still be tried as a real if the type also names one.
        if (error == std::errc() && stop == end) return SqlValue::ofInteger(value);
    }
    if (type.find("real") != std::string::npos || type.find("floa") != std::string::npos ||
        type.find("doub") != std::string::npos || type.find("num") != std::string::npos) {
        double value = 0;
        auto [stop, error] = std::from_chars(begin, end, value);
        if (error == std::errc() && stop == end) return SqlValue::ofReal(value);
    }
    return SqlValue::ofText(text);
}

std::string timeStamp(const RequestContext& request) {
    const time_t seconds = static_cast<time_t>(request.startTime);
    struct tm date {};
    // The trailing Z in the format promises UTC, so gmtime_r is used whatever the instance's local
    // time setting. The result has 20 characters and fits the buffer.
    gmtime_r(&seconds, &date);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &date);
    return text;
}

// What an items request asks for, checked.
struct ItemsQuery {
    // The initial values are only placeholders for a request without fields: readItemsQuery sets
    // limit and outputCrs in any case once the field names have passed.
    long long limit = kDefaultLimit;
    long long offset = 0;
    int outputSrid = 4326;
    std::string outputCrs;
    SqlCondition where;
};

// Returns a Refusal for the first problem found and nullopt when all is well. Each step numbers
// its parameters after the values already collected in query.where, so a condition has to be
// appended before the next one is built, or two values would share a number.
std::optional<Refusal> readItemsQuery(ServiceRequest& service, const Collection& collection,
                                      ItemsQuery& query) {
    const InstanceSettings& settings = service.request.settings;
    // Names are checked before any value, so a misspelt filter is refused instead of silently
    // returning unfiltered features.
    const std::string unknown = firstUnknownField(
        service,
        {"f", "limit", "offset", "bbox", "bbox-crs", "crs", "datetime", "filter", "filter-lang",
         "filter-crs"},
        [&collection](const std::string& name) { return isQueryable(collection, name); });
    if (!unknown.empty())
        return Refusal{400, "unknown query parameter '" + unknown +
                                "' (the collection's queryables and limit, offset, bbox, "
                                "bbox-crs, crs, datetime, filter, filter-lang, filter-crs, f "
                                "are known)"};
    const long long maxLimit = itemsMaxLimit(settings);
    query.limit = itemsDefaultLimit(settings);
    if (const std::string* limit = findField(service, "limit")) {
        // isDecimal has to come first, as it is what keeps std::stoll from throwing. A limit of 0
        // is refused, but one above the maximum is lowered without an error: 5000 with a maximum
        // of 1000 gives 1000.
        if (!isDecimal(*limit) || std::stoll(*limit) < 1)
            return Refusal{400, "limit must be a whole number from 1"};
        query.limit = std::min(std::stoll(*limit), maxLimit);
    }
    if (const std::string* offset = findField(service, "offset")) {
        if (!isDecimal(*offset)) return Refusal{400, "offset must be a whole number from 0"};
        // An offset past the last feature is accepted and simply yields an empty page.
        query.offset = std::stoll(*offset);
    }
    query.outputCrs = kCrs84Uri;
    if (const std::string* crs = findField(service, "crs")) {
        // Only the CRSs the collection lists are accepted. The URI is kept as text too, because
        // the Content-Crs header repeats it.
        std::optional<int> srid = sridOfCrs(collection, *crs);
        if (!srid) return Refusal{400, "crs '" + *crs + "' is not offered by this collection"};
        query.outputSrid = *srid;
        query.outputCrs = *crs;
    }
    if (const std::string* bbox = findField(service, "bbox")) {
        // A bbox is read as longitude and latitude unless bbox-crs says otherwise; without a bbox,
        // bbox-crs is not looked at.
        int boxSrid = 4326;
        if (const std::string* bboxCrs = findField(service, "bbox-crs")) {
            std::optional<int> srid = sridOfCrs(collection, *bboxCrs);
            if (!srid)
                return Refusal{400,
                               "bbox-crs '" + *bboxCrs + "' is not offered by this collection"};
            boxSrid = *srid;
        }
        std::string error;
        std::optional<BoundingBox> box = parseBoundingBox(*bbox, boxSrid == 4326, &error);
        if (!box) return Refusal{400, error};
        // The box is resolved against the view's own spatial access, so it may be given in either
        // of the offered CRSs, whatever the features are written in.
        std::optional<SearchArea> area =
            resolveSearchArea(service.request.db, *box, boxSrid, collection.access, &error);
        if (!area) return Refusal{400, error};
        // This condition carries no values, so it does not move the parameter numbers of the ones
        // that follow.
        appendAnd(query.where, SqlCondition{buildBboxCondition(collection.access, *area), {}});
    }
    if (const std::string* filter = findField(service, "filter")) {
        if (const std::string* lang = findField(service, "filter-lang");
            lang && *lang != "cql2-text")
            return Refusal{400, "filter-lang '" + *lang + "' is not supported: use cql2-text"};
        Cql2Schema schema;
        // The compiler is given the column names and the geometry column of this collection to
        // resolve the filter's names against.
        for (const CollectionColumn& column : collection.columns)
            schema.columns.push_back(column.name);
        schema.geometryColumn = collection.access.geometryColumn;
        schema.srid = collection.access.srid;
        if (const std::string* filterCrs = findField(service, "filter-crs")) {
            std::optional<int> srid = sridOfCrs(collection, *filterCrs);
            if (!srid)
                return Refusal{400,
                               "filter-crs '" + *filterCrs + "' is not offered by this collection"};
            schema.literalSrid = *srid;
        }
        // The compiler is told the first free parameter number, so its placeholders follow the
        // values already in query.where.
        Cql2Result compiled =
            compileCql2Text(*filter, schema, static_cast<int>(query.where.values.size()) + 1);
        if (!compiled.ok) return Refusal{400, "filter: " + compiled.error};
        // GeomFromText returns NULL for text it cannot read, and a comparison with NULL matches
        // nothing. Testing each geometry first gives the client an error instead of an empty page
        // without a reason.
        for (const std::string& wkt : compiled.geometries) {
            Statement check =
                prepareStatement(service.request.db, "SELECT GeomFromText(?1) IS NOT NULL");
            if (!check) return Refusal{500, "the filter's geometry cannot be checked"};
            sqlite3_bind_text(check.get(), 1, wkt.data(), static_cast<int>(wkt.size()),
                              SQLITE_TRANSIENT);
            if (stepRow(check.get()) != Step::Row || sqlite3_column_int(check.get(), 0) != 1)
                return Refusal{400, "filter: '" + wkt + "' is not a valid geometry"};
        }
        appendAnd(query.where, std::move(compiled.condition));
    } else if (findField(service, "filter-lang") || findField(service, "filter-crs")) {
        // Harmless without a filter.
    }
    // Each field that names a queryable adds its own equality, joined by AND to the bbox and the
    // filter. The other fields are skipped here.
    for (const auto& [name, value] : service.fields) {
        if (!isQueryable(collection, name)) continue;
        for (const CollectionColumn& column : collection.columns) {
            if (column.name != name) continue;
            SqlCondition equal;
            // The number is worked out before the value is appended: after a filter with two
            // values this placeholder is ?3. The column name comes from the view, and the client's
            // text is only ever bound.
            equal.sql = "(" + quoted(column.name) + " = ?" +
                        std::to_string(query.where.values.size() + 1) + ")";
            equal.values.push_back(typedValue(column, value));
            appendAnd(query.where, std::move(equal));
            break;
        }
    }
    // datetime compares the temporal column's texts; a collection without
    // one ignores it.
    if (const std::string* datetime = findField(service, "datetime");
        datetime && !collection.temporalColumn.empty()) {
        const std::string column = quoted(collection.temporalColumn);
        const size_t slash = datetime->find('/');
        SqlCondition condition;
        // Stores the value first and then counts, so the new value's own number comes out: with
        // two values in query.where, the start of an interval is ?3 and its end ?4. The calls have
        // to be made in the order in which the values are to be bound.
        auto parameter = [&query, &condition](const std::string& text) {
            condition.values.push_back(SqlValue::ofText(text));
            return "?" + std::to_string(query.where.values.size() + condition.values.size());
        };
        // Without a slash the text is a single instant and has to equal the column's text exactly;
        // a DATE value does not match a full timestamp of the same day.
        if (slash == std::string::npos) {
            if (datetime->empty() || *datetime == "..")
                return Refusal{400, "datetime must be an instant or an interval start/end"};
            condition.sql = "(" + column + " = " + parameter(*datetime) + ")";
        } else {
            const std::string start = datetime->substr(0, slash);
            const std::string end = datetime->substr(slash + 1);
            // An empty side or ".." leaves that end of the interval open. A lone "/" is refused,
            // whereas "../.." is accepted and selects every row whose temporal column is not NULL.
            const bool openStart = start.empty() || start == "..";
            const bool openEnd = end.empty() || end == "..";
            if (end.find('/') != std::string::npos ||
                (openStart && openEnd && start == end && start.empty()))
                return Refusal{400, "datetime must be an instant or an interval start/end"};
            // Both ends are inclusive and compared as text, so they follow time order only if the
            // column's values share one sortable format, such as year-month-day.
            std::string sql = "(" + column + " IS NOT NULL";
            if (!openStart) sql += " AND " + column + " >= " + parameter(start);
            if (!openEnd) sql += " AND " + column + " <= " + parameter(end);
            condition.sql = sql + ")";
        }
        appendAnd(query.where, std::move(condition));
    }
    return std::nullopt;
}

// The items page's URL with another offset (all other fields kept).
std::string pageUrl(const ServiceRequest& service, const Collection& collection, long long offset,
                    const char* f) {
    // The fields are kept decoded in service.fields, so each name and value is escaped again. An
    // offset of 0 is left out, which gives the first page the same URL whether it is reached
    // directly or through a "prev" link.
    std::string url = service.base + "/collections/" + pathEscape(collection.id) + "/items?";
    bool first = true;
    auto add = [&url, &first](const std::string& name, const std::string& value) {
        if (!first) url += "&";
        first = false;
        url += queryEscape(name) + "=" + queryEscape(value);
    };
    for (const auto& [name, value] : service.fields)
        if (name != "offset" && name != "f") add(name, value);
    if (offset > 0) add("offset", std::to_string(offset));
    // The format is written last and explicitly, so a link keeps its representation whatever the
    // client's own preference.
    add("f", f);
    return url;
}

std::string htmlCell(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            return "";
        // Binary values are shown as a fixed word, as their bytes are not text.
        case SQLITE_BLOB:
            return "BLOB";
        default: {
            // The text is fetched before its length, because sqlite3_column_bytes then counts the
            // bytes of that UTF-8 form. The pointer lasts only until the next step, and htmlEscape
            // copies from it at once.
            const unsigned char* text = sqlite3_column_text(statement, column);
            return htmlEscape(
                std::string_view(text ? reinterpret_cast<const char*>(text) : "",
                                 static_cast<size_t>(sqlite3_column_bytes(statement, column))));
        }
    }
}

// Sends the body of a delivered items answer and logs it once every byte
// was written (termination held back meanwhile, as for downloads).
void deliverItems(ServiceRequest& service, const Collection& collection,
                  std::string_view contentType, const std::string& body,
                  const std::vector<std::string>& headers) {
    RequestContext& request = service.request;
    // The section lasts to the end of the function, so it covers both the sending and the log
    // line.
    FinalSection final;
    // A stop that was already asked for is honoured before the first byte, when nothing has been
    // sent or logged yet.
    if (mustStop()) return;
    sendServiceAnswer(200, contentType, body, headers);
    if (cgiClientGone() || mustStop()) return;
    // Has to be set before the log call, which prints it as the line's last number.
    request.bytesSent = static_cast<int64_t>(body.size());
    // The log entry starts with the instance, the view and the format in the shape of the other
    // downloads' queries, and the client's own query string follows when there is one.
    std::string query = "?in=" + queryEscape(request.instanceName.value_or("")) +
                        "&vw=" + queryEscape(collection.id) + "&fmt=ogcapi";
    const std::string raw = cgiVariable("QUERY_STRING").value_or("");
    if (!raw.empty()) query += "&" + raw;
    // The raw query string comes from the client and may hold quotes or backslashes. The
    // two-argument writeAccessLog expects a field already fit for the line, so it is escaped here.
    writeAccessLog(request, logFieldText(query));
}

}  // namespace

long long itemsMaxLimit(const InstanceSettings& settings) {
    // Zero and negative settings count as not set.
    return settings.OgcApiMaxLimit > 0 ? settings.OgcApiMaxLimit : kDefaultMaxLimit;
}

long long itemsDefaultLimit(const InstanceSettings& settings) {
    const long long limit =
        settings.OgcApiDefaultLimit > 0 ? settings.OgcApiDefaultLimit : kDefaultLimit;
    // The default never exceeds the maximum: a default of 50 with a maximum of 20 gives pages of
    // 20.
    return std::min(limit, itemsMaxLimit(settings));
}

// Works in a fixed order: check the query, prepare and bind both statements, count, read the rows,
// then add the links, which depend on the count and on how many rows came back. The first failure
// sends its own answer and returns, so a request gets one answer.
void answerItems(ServiceRequest& service, const Collection& collection) {
    RequestContext& request = service.request;
    ItemsQuery query;
    if (std::optional<Refusal> refusal = readItemsQuery(service, collection, query))
        return sendServiceError(refusal->status, refusal->description);
    // A cap of 0 stands for no limit on the total number of rows reachable through paging.
    const long long cap =
        request.settings.MaxResultSetRows > 0 ? request.settings.MaxResultSetRows : 0;
    long long limit = query.limit;
    // The page is cut at the cap: with a cap of 1000, an offset of 995 and a limit of 10, 5 rows
    // remain. Past the cap the result would be negative, which SQLite takes as no limit, so it is
    // raised to 0.
    if (cap > 0) limit = std::max(0LL, std::min(limit, cap - query.offset));

    const std::string where = query.where.sql.empty() ? "" : " WHERE " + query.where.sql;
    const std::string from = " FROM " + quoted(collection.id) + where;
    // Limit and offset take the two numbers after the condition's values, for instance ?4 and ?5
    // after three values.
    const int next = static_cast<int>(query.where.values.size()) + 1;
    // Sorting by the rowid column gives the pages a fixed order; without it SQLite could return
    // rows in a different order for each page, repeating some and missing others.
    Statement rows = prepareStatement(
        request.db, "SELECT *" + from + " ORDER BY " + quoted(collection.access.rowidColumn) +
                        sqlFormat(" LIMIT ?%d OFFSET ?%d", next, next + 1));
    // Counts at most one row more than the cap. That is enough to tell "exactly the cap" from
    // "more than the cap" without going through a huge view.
    Statement count = prepareStatement(
        request.db, "SELECT count(*) FROM (SELECT 1" + from +
                        (cap > 0 ? sqlFormat(" LIMIT %lld", cap + 1) : std::string()) + ")");
    if (!rows || !count) {
        reportStatementFailure(request.db,
                               "preparing the items of collection \"" + collection.id + "\"");
        return sendServiceError(500, "the features cannot be read");
    }
    // Both statements contain the same condition, so they take the same values from number 1 on;
    // only the row query has the two further parameters bound below.
    if (!bindSqlValues(rows.get(), 1, query.where.values) ||
        !bindSqlValues(count.get(), 1, query.where.values))
        return sendServiceError(500, "the features cannot be read");
    sqlite3_bind_int64(rows.get(), next, limit);
    sqlite3_bind_int64(rows.get(), next + 1, query.offset);

    if (stepRow(count.get()) != Step::Row) {
        reportRowsFailure(request.db, collection.id);
        return sendServiceFailure(request);
    }
    const long long counted = sqlite3_column_int64(count.get(), 0);
    // The count has been copied out, so the statement can be closed before the rows are read.
    count.reset();
    // Beyond MaxResultSetRows the count is not known and no row is served.
    const bool known = cap <= 0 || counted <= cap;
    // Paging ends at the cap: with a cap of 1000 and 1001 rows counted, 1000 can be reached and
    // the total is left out of the answer.
    const long long reachable = cap > 0 ? std::min(counted, cap) : counted;

    // Works on a copy, since the collection is const and its source is set up for WGS 84; only the
    // output SRID differs for this request.
    GeoJsonSource source = collection.source;
    source.outputSrid = query.outputSrid;
    const bool html = service.representation == Representation::Html;
    std::string body;
    long long returned = 0;
    std::optional<GeoJsonWriter> writer;
    if (!html) {
        // The writer reads from the row statement itself, so that statement has to stay open until
        // the last feature is written.
        writer.emplace(request.db, rows.get(), source, collection.id);
        if (!writer->ready()) return sendServiceError(500, "the features cannot be written");
        writer->begin(body);
    } else {
        body =
            htmlPageStart(service, collection.id,
                          {{service.base + "?f=html", "Service"},
                           {service.base + "/collections?f=html", "Collections"},
                           {service.base + "/collections/" + pathEscape(collection.id) + "?f=html",
                            collection.id}});
        body += "<table>\n<tr>";
        const int columns = sqlite3_column_count(rows.get());
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(rows.get(), i);
            // The geometry column is skipped here and again in each row below; both places need
            // the same test, or the cells would no longer line up with their headings.
            if (equalsIgnoreCase(name ? name : "", collection.access.geometryColumn)) continue;
            body += "<th>" + htmlEscape(name ? name : "") + "</th>";
        }
        body += "</tr>\n";
    }
    Step step;
    const std::string itemBase =
        service.base + "/collections/" + pathEscape(collection.id) + "/items/";
    while ((step = stepRow(rows.get())) == Step::Row) {
        ++returned;
        if (!html) {
            // The body so far is dropped when a geometry fails, which is possible only because
            // none of it has been sent.
            if (!writer->feature(body))
                return sendServiceError(500, "a geometry cannot be written");
            continue;
        }
        body += "<tr>";
        const int columns = sqlite3_column_count(rows.get());
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(rows.get(), i);
            if (equalsIgnoreCase(name ? name : "", collection.access.geometryColumn)) continue;
            std::string cell = htmlCell(rows.get(), i);
            // The id cell links to the feature's own page. The id is escaped for the path first,
            // and then the whole URL for the attribute.
            if (equalsIgnoreCase(name ? name : "", collection.access.rowidColumn)) {
                const unsigned char* id = sqlite3_column_text(rows.get(), i);
                cell =
                    "<a href=\"" +
                    htmlEscape(itemBase + pathEscape(id ? reinterpret_cast<const char*>(id) : "") +
                               "?f=html") +
                    "\">" + cell + "</a>";
            }
            body += "<td>" + cell + "</td>";
        }
        body += "</tr>\n";
    }
    // The loop also ends on an error, so this test keeps a result that broke off halfway from
    // being delivered as a complete page.
    if (step == Step::Error) {
        reportRowsFailure(request.db, collection.id);
        return sendServiceFailure(request);
    }
    rows.reset();

    // With 35 reachable rows, an offset of 20 and 10 returned, 30 is below 35 and a next page
    // exists; at offset 30 the 5 returned reach 35 and it does not. The test for returned rows
    // stops an empty page from linking to itself.
    const bool hasNext = query.offset + returned < reachable && returned > 0;
    const bool hasPrev = query.offset > 0;
    // Steps back by the limit asked for, not by the one cut at the cap, and stops at 0: an offset
    // of 5 with a limit of 10 leads back to the first page.
    const long long prevOffset = std::max(0LL, query.offset - query.limit);
    const char* f = html ? "html" : "json";
    if (!html) {
        std::string members;
        // numberMatched is left out when the cap was exceeded, as the count is then only a lower
        // bound.
        if (known) members += ",\"numberMatched\":" + std::to_string(counted);
        members += ",\"numberReturned\":" + std::to_string(returned);
        members += ",\"timeStamp\":\"" + timeStamp(request) + "\"";
        members += ",\"links\":[";
        members += jsonLink(pageUrl(service, collection, query.offset, "json"), "self",
                            "application/geo+json", "This page");
        members += "," + jsonLink(pageUrl(service, collection, query.offset, "html"), "alternate",
                                  "text/html", "This page as HTML");
        if (hasNext)
            members += "," + jsonLink(pageUrl(service, collection, query.offset + returned, f),
                                      "next", "application/geo+json", "Next page");
        if (hasPrev)
            members += "," + jsonLink(pageUrl(service, collection, prevOffset, f), "prev",
                                      "application/geo+json", "Previous page");
        members +=
            "," + jsonLink(service.base + "/collections/" + pathEscape(collection.id) + "?f=json",
                           "collection", "application/json", "The collection");
        members += "]";
        // The collected members begin with a comma unless the count is left out of them, in which
        // case numberReturned supplies it; the writer puts them after the features.
        writer->end(body, members);
        return deliverItems(service, collection, "application/geo+json", body,
                            {"Content-Crs: <" + query.outputCrs + ">"});
    }
    body += "</table>\n<p>";
    if (known) body += std::to_string(counted) + " features; ";
    // Offsets count from 0 and the page shows positions from 1, so an offset of 30 reads "from
    // 31".
    body +=
        std::to_string(returned) + " shown from " + std::to_string(query.offset + 1) + ".</p>\n<p>";
    if (hasPrev)
        body += "<a rel=\"prev\" href=\"" +
                htmlEscape(pageUrl(service, collection, prevOffset, "html")) + "\">Previous</a> ";
    if (hasNext)
        body += "<a rel=\"next\" href=\"" +
                htmlEscape(pageUrl(service, collection, query.offset + returned, "html")) +
                "\">Next</a>";
    body += "</p>\n";
    // The page's end is given the JSON form of this same page, with its filters and offset kept.
    body += htmlPageEnd(service, pageUrl(service, collection, query.offset, "json"));
    deliverItems(service, collection, "text/html; charset=UTF-8", body, {});
}

// Looks up one feature by its id. Only f and crs are accepted, so a filter that would have no
// effect here is refused rather than ignored.
void answerItem(ServiceRequest& service, const Collection& collection,
                const std::string& featureId) {
    RequestContext& request = service.request;
    const std::string unknown = firstUnknownField(service, {"f", "crs"});
    if (!unknown.empty()) return sendServiceError(400, "unknown query parameter '" + unknown + "'");
    GeoJsonSource source = collection.source;
    std::string crs = kCrs84Uri;
    if (const std::string* asked = findField(service, "crs")) {
        std::optional<int> srid = sridOfCrs(collection, *asked);
        if (!srid)
            return sendServiceError(400, "crs '" + *asked + "' is not offered by this collection");
        source.outputSrid = *srid;
        crs = *asked;
    }
    // The lookup uses the rowid column that also supplies the ids in the item lists, so an id
    // taken from there leads back to its feature.
    Statement row =
        prepareStatement(request.db, "SELECT * FROM " + quoted(collection.id) + " WHERE " +
                                         quoted(collection.access.rowidColumn) + " = ?1");
    if (!row) return sendServiceError(500, "the feature cannot be read");
    long long number = 0;
    auto [stop, error] =
        std::from_chars(featureId.data(), featureId.data() + featureId.size(), number);
    // An id that is a whole number in range is bound as an integer, and anything else, such as
    // "12a", as text. The type matters because SQLite does not treat the integer 12 and the text
    // '12' as equal where no column affinity converts one of them.
    if (error == std::errc() && stop == featureId.data() + featureId.size())
        sqlite3_bind_int64(row.get(), 1, number);
    else
        sqlite3_bind_text(row.get(), 1, featureId.data(), static_cast<int>(featureId.size()),
                          SQLITE_TRANSIENT);
    const Step step = stepRow(row.get());
    // An error and a missing row are kept apart: only a query that ran to its end without a row is
    // answered with 404.
    if (step == Step::Error) {
        reportRowsFailure(request.db, collection.id);
        return sendServiceFailure(request);
    }
    if (step == Step::Done)
        return sendServiceError(
            404, "no feature '" + featureId + "' in collection '" + collection.id + "'");
    const std::string collectionHref = service.base + "/collections/" + pathEscape(collection.id);
    // The links repeat the id as the client wrote it, escaped for the path.
    const std::string self = collectionHref + "/items/" + pathEscape(featureId);
    if (service.representation == Representation::Html) {
        std::string body = htmlPageStart(service, collection.id + " " + featureId,
                                         {{service.base + "?f=html", "Service"},
                                          {collectionHref + "?f=html", collection.id},
                                          {collectionHref + "/items?f=html", "Features"}});
        body += "<table>\n";
        const int columns = sqlite3_column_count(row.get());
        // The single row is turned on its side, with one table row for each column except the
        // geometry.
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(row.get(), i);
            if (equalsIgnoreCase(name ? name : "", collection.access.geometryColumn)) continue;
            body += "<tr><th>" + htmlEscape(name ? name : "") + "</th><td>" +
                    htmlCell(row.get(), i) + "</td></tr>\n";
        }
        body += "</table>\n" + htmlPageEnd(service, self + "?f=json");
        return sendServiceAnswer(200, "text/html; charset=UTF-8", body);
    }
    // The statement already stands on its row, so feature is called straight away, without the
    // begin and end calls that wrap a collection of features.
    GeoJsonWriter writer(request.db, row.get(), source, collection.id);
    if (!writer.ready()) return sendServiceError(500, "the feature cannot be written");
    std::string body;
    if (!writer.feature(body)) return sendServiceError(500, "a geometry cannot be written");
    // The writer's feature ends with its properties' and its own brace:
    // the links go before the last one.
    body.pop_back();
    // The closing "]}" puts back the brace just removed, so the links become the last member of
    // the feature object.
    body += ",\"links\":[" + jsonLink(self + "?f=json", "self", "application/geo+json") + "," +
            jsonLink(self + "?f=html", "alternate", "text/html") + "," +
            jsonLink(collectionHref + "?f=json", "collection", "application/json") + "]}\n";
    sendServiceAnswer(200, "application/geo+json", body, {"Content-Crs: <" + crs + ">"});
}

}  // namespace qp
