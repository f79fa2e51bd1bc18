#include "pages/result_page.h"

#include <cstring>
#include <optional>
#include <vector>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "query/catalog.h"
#include "query/keyset.h"
#include "query/paging.h"
#include "query/query_sql.h"
#include "query/schema_memo.h"
#include "query/timestamp.h"
#include "request/decode.h"
#include "request/query_url.h"
#include "request/vocabulary.h"
#include "support/number_text.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// The page is assembled in one reused buffer and handed to the output module
// in large blocks, so a long result costs no allocation per row.
class PageBuffer {
  public:
    // A detached buffer only collects: nothing of it is written out.
    explicit PageBuffer(bool detached = false) : detached_(detached) {
        if (!detached) text_.reserve(kBlock + 4096);
    }
    ~PageBuffer() { flush(); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    PageBuffer& operator<<(std::string_view text) {
        text_.append(text);
        return *this;
    }
    PageBuffer& operator<<(const char* text) { return *this << std::string_view(text); }
    PageBuffer& operator<<(const std::string& text) { return *this << std::string_view(text); }
    // A setting or label: nothing when it is not set.
    PageBuffer& operator<<(const Text& text) {
        if (text) text_.append(*text);
        return *this;
    }
    void appendHead(const PageHead& head) { appendPageHead(text_, head); }
    // Writes the buffer out once it has grown beyond a block.
    void flushIfFull() {
        if (text_.size() >= kBlock) flush();
    }
    // The text assembled so far, for writers that append to it directly.
    std::string& text() { return text_; }
    void flush() {
        if (text_.empty() || detached_) return;
        outRaw(text_);
        text_.clear();
    }
    size_t size() const { return text_.size(); }

  private:
    static constexpr size_t kBlock = 64 * 1024;
    std::string text_;
    bool detached_ = false;
};

// A link column: a name longer than two characters beginning with "hl_" in
// any case of its two letters.
bool isLinkColumnName(const char* name) {
    return name && std::strlen(name) > 2 && (name[0] == 'h' || name[0] == 'H') &&
           (name[1] == 'l' || name[1] == 'L') && name[2] == '_';
}

// The value of a result column as the drill-down writes it, into `out`;
// false when the column's value is NULL or a BLOB.
bool columnValueText(sqlite3_stmt* statement, int column, NumberText& number, std::string& out) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            out.assign(number.integer(sqlite3_column_int64(statement, column)));
            return true;
        case SQLITE_FLOAT:
            out.assign(number.fixed(sqlite3_column_double(statement, column), kShownDecimals));
            return true;
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(statement, column);
            out.assign(text ? reinterpret_cast<const char*>(text) : "");
            return true;
        }
        default:
            return false;
    }
}

// The result columns named `name` ignoring ASCII case, in column order.
std::vector<int> columnsNamed(sqlite3_stmt* statement, const std::string& name) {
    std::vector<int> columns;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(statement, i);
        if (columnName && equalsIgnoreCase(columnName, name)) columns.push_back(i);
    }
    return columns;
}

// The group value of the current row from the matching columns: the last of
// them holding an INTEGER, FLOAT or TEXT value decides.
bool groupValueFrom(sqlite3_stmt* statement, const std::vector<int>& columns, NumberText& number,
                    std::string& out) {
    for (auto it = columns.rbegin(); it != columns.rend(); ++it)
        if (columnValueText(statement, *it, number, out)) return true;
    return false;
}

// The drill-down URL of an aggregate result. Everything but the group values
// is the same for every row, so it is escaped and formatted once per page;
// each row then only adds its values.
class DrillDown {
  public:
    // `marker` ends every URL (framesetLinkMarker on the frameset's page).
    DrillDown(const RequestContext& request, sqlite3_stmt* statement,
              std::string_view marker = {}) {
        const InstanceSettings& settings = request.settings;
        int groups = 0;
        for (const GroupCondition& row : request.groupRows) groups += row.column ? 1 : 0;
        prefix_ = sqlFormat("%s?in=%s&amp;vw=%s", cstr(settings.CgiUrl),
                            escaped(request.instanceName).c_str(), escaped(request.vw).c_str());
        prefix_ += "&amp;q=filter";
        prefix_ += sqlFormat("&amp;cnt=%d", groups);
        int k = 0;
        for (const GroupCondition& row : request.groupRows) {
            if (!row.column) continue;
            Group group;
            group.head = sqlFormat("&amp;c%d=%s&amp;x%d=", k, urlEscape(*row.column).c_str(), k);
            group.valueName = sqlFormat("&amp;v%d=", k);
            group.columns = columnsNamed(statement, *row.column);
            groups_.push_back(std::move(group));
            ++k;
        }
        int m = 0;
        for (const GroupCondition& row : request.groupRows) {
            if (!row.column) continue;
            suffix_ += sqlFormat("&amp;o%d=%s", m++, urlEscape(*row.column).c_str());
        }
        for (const AggregateItem& row : request.aggregateRows) {
            if (!row.column) continue;
            suffix_ += sqlFormat("&amp;o%d=%s", m++, urlEscape(*row.column).c_str());
        }
        suffix_ += sqlFormat("&amp;cnto=%d", m);
        // The rows behind a group of a query by area lie in its box too.
        if (request.bbox) suffix_ += "&amp;bbox=" + urlEscape(*request.bbox);
        if (request.bbox && request.bboxCrs)
            suffix_ += "&amp;bbox-crs=" + urlEscape(*request.bboxCrs);
        suffix_ += marker;
    }

    // Appends the URL of the statement's current row.
    void appendUrl(std::string& out, sqlite3_stmt* statement) {
        out += prefix_;
        for (const Group& group : groups_) {
            out += group.head;
            if (groupValueFrom(statement, group.columns, number_, value_)) {
                out += operatorText(OpEq);
                out += group.valueName;
                out += urlEscape(value_);
            } else {
                out += operatorText(OpIsNull);
                out += group.valueName;
            }
        }
        out += suffix_;
    }

  private:
    static std::string escaped(const Text& text) { return text ? urlEscape(*text) : std::string(); }

    struct Group {
        std::string head;       // "&amp;c<k>=<column>&amp;x<k>="
        std::string valueName;  // "&amp;v<k>="
        std::vector<int> columns;
    };
    std::string prefix_;
    std::vector<Group> groups_;
    std::string suffix_;
    NumberText number_;
    std::string value_;
};

const char* const kNumCell[2] = {"<td class=\"result_num_odd_row\">",
                                 "<td class=\"result_num_even_row\">"};
const char* const kTextCell[2] = {"<td class=\"result_odd_row\">",
                                  "<td class=\"result_even_row\">"};

// The drill-down cell of the current row: links to the rows of its group as
// HTML, XML, XML-zip, CSV and, for a spatial view, Shapefile.
void appendDrillDownCell(PageBuffer& out, bool spatialView, sqlite3_stmt* statement,
                         DrillDown& drillDown, std::string& url, int parity) {
    url.clear();
    drillDown.appendUrl(url, statement);
    out << kNumCell[parity];
    out << "<a class=\"drill_down_anchor\" href=\"" << url
        << "&amp;fmt=html&amp;go=go\" target=\"_blank\">HTML</a> ";
    out << " ";
    out << "<a class=\"drill_down_anchor\" href=\"" << url
        << "&amp;fmt=xml&amp;go=go\" target=\"_blank\">XML</a> ";
    out << " ";
    out << "<a class=\"drill_down_anchor\" href=\"" << url
        << "&amp;fmt=xmlzip&amp;go=go\">XML-zip</a> ";
    out << " ";
    out << "<a class=\"drill_down_anchor\" href=\"" << url << "&amp;fmt=csv&amp;go=go\">CSV</a> ";
    out << " ";
    if (spatialView)
        out << "<a class=\"drill_down_anchor\" href=\"" << url
            << "&amp;fmt=shp&amp;go=go\">SHP</a> ";
    else
        out << " ";
    out << "</td>\n";
}

// One cell by the storage class of its value.
void appendCell(PageBuffer& out, sqlite3_stmt* statement, int column, bool linkColumn, int parity,
                NumberText& number, bool escape) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            out << kNumCell[parity] << number.integer(sqlite3_column_int64(statement, column))
                << "</td>\n";
            break;
        case SQLITE_FLOAT:
            out << kNumCell[parity]
                << number.fixed(sqlite3_column_double(statement, column), kShownDecimals)
                << "</td>\n";
            break;
        case SQLITE_TEXT: {
            const unsigned char* raw = sqlite3_column_text(statement, column);
            std::string_view text = raw ? reinterpret_cast<const char*>(raw) : "";
            out << kTextCell[parity];
            appendStoredText(out.text(), text, linkColumn ? StoredText::Link : StoredText::Plain,
                             escape);
            out << "</td>\n";
            break;
        }
        case SQLITE_BLOB:
            out << kTextCell[parity] << "BLOB</td>\n";
            break;
        default:
            out << kTextCell[parity] << "NULL</td>\n";
            break;
    }
}

// The paging bar above (top) or below the table.
void appendPagingBar(PageBuffer& out, const RequestContext& request, const PagingValues& paging,
                     const std::string& queryUrl, bool top) {
    const InstanceSettings& s = request.settings;
    auto link = [&](long long offset) {
        return sqlFormat("%s%s&amp;hoff=%lld", cstr(s.CgiUrl), queryUrl.c_str(), offset);
    };
    if (top)
        out << "<table class=\"results_table\" width=\"75%\"><tr><td align=\"left\">\n";
    else
        out << "<br><br><table class=\"results_table\" width=\"75%\"><tr><td align=\"left\">\n";
    if (paging.firstFlag) {
        out << "<td align=\"left\"><img class=\"icon_disabled\" src=\"" << s.IconFirstPage
            << "\" alt=\"prev\"></a></td>";
        out << "<td align=\"left\"><img class=\"icon_disabled\" src=\"" << s.IconPrevPage
            << "\" alt=\"prev\"></a></td>";
    } else {
        out << "<a href=\"" << sqlFormat("%s%s&amp;hoff=0", cstr(s.CgiUrl), queryUrl.c_str())
            << "\"><img src=\"" << s.IconFirstPage << "\" alt=\"first\"></a></td>";
        out << "<td align=\"left\">\n";
        out << "<a href=\"" << link(paging.prevOff) << "\"><img src=\"" << s.IconPrevPage
            << "\" alt=\"prev\"></a></td>";
    }
    out << sqlFormat(
        "<td class=\"result_page_count\" align=\"center\">Page %lld/%lld [rows: %lld - "
        "%lld / total rows: %lld]</td>\n",
        paging.curPage + 1, paging.pages, paging.N == 0 ? 0 : paging.H + 1, paging.endRow,
        paging.N);
    if (paging.lastFlag) {
        out << "<td align=\"right\"><img class=\"icon_disabled\" src=\"" << s.IconNextPage
            << "\" alt=\"prev\"></a></td>";
        out << "<td align=\"right\"><img class=\"icon_disabled\" src=\"" << s.IconLastPage
            << "\" alt=\"prev\"></a></td>";
    } else {
        out << "<td align=\"right\">\n";
        out << "<a href=\"" << link(paging.nextOff) << "\"><img src=\"" << s.IconNextPage
            << "\" alt=\"next\"></a></td><td align=\"right\">\n";
        out << "<a href=\"" << link(paging.lastOff) << "\"><img src=\"" << s.IconLastPage
            << "\" alt=\"last\"></a>\n";
        out << "</td>";
    }
    out << "</tr></table><br>\n";
}

// The link to the map of the same query, for instances that offer the map.
void appendMapLink(PageBuffer& out, const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    out << "<p class=\"map_links\"><a id=\"qp_map_link\" href=\"" << s.CgiUrl
        << buildQueryUrlInFormat(request, true, "map") << framesetLinkMarker(request.mainConfig)
        << "\">" << s.LabelOutputMap << "</a></p>\n";
}

// The line telling why the rows could not be listed (nothing when the request
// was stopped: nobody reads the page any more).
void appendFailure(PageBuffer& out, const RequestContext& request, Failure failure) {
    const std::string message = failureMessage(request.settings, failure);
    if (!message.empty()) out << "<h1>" << message << "</h1>\n";
}

void appendTruncationLine(PageBuffer& out, const RequestContext& request) {
    out << "<h1>" << request.settings.LabelDataTruncation << "</h1>\n";
}

// The page's head and its heading: the time and the view.
void appendPageTop(PageBuffer& out, const RequestContext& request) {
    out.appendHead(
        {.title = "queryPump resultset", .styleSheet = &request.settings.CssStyleSheetUrl});
    out << kBodyStart;
    // The view name comes from the request: it is escaped, unlike the
    // administrator's settings and the database's own texts.
    out << "<h1>[" << currentTimestamp(request)
        << "]&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;dataset: "
        << htmlEscape(request.vw.value_or("")) << "</h1>\n";
}

// The table's title row: the result columns' names, and DrillDown on an
// aggregate page.
void appendTitleRow(PageBuffer& out, sqlite3_stmt* statement, bool aggregate, bool escape) {
    out << "<tr>\n";
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        out << "<td class=\"results_title\">";
        appendStoredText(out.text(), name ? name : "", StoredText::Plain, escape);
        out << "</td>\n";
    }
    if (aggregate) out << "<td class=\"results_title\">DrillDown</td>\n";
    out << "</tr>\n";
}

// What every row of a page is written with, worked out once from the request
// and the statement: the link columns, the escaping of stored texts, and on
// an aggregate page the drill-down links with their Shapefile link.
class RowWriter {
  public:
    RowWriter(const RequestContext& request, sqlite3_stmt* statement, bool aggregate)
        : statement_(statement),
          columns_(sqlite3_column_count(statement)),
          escape_(request.settings.EscapeStoredText != 0) {
        linkColumn_.resize(static_cast<size_t>(columns_));
        for (int i = 0; i < columns_; ++i)
            linkColumn_[static_cast<size_t>(i)] =
                isLinkColumnName(sqlite3_column_name(statement, i));
        if (aggregate)
            drillDown_.emplace(request, statement, framesetLinkMarker(request.mainConfig));
        // The Shapefile link of the drill-down: asked once for the whole page.
        spatialView_ = aggregate && isRequestViewSpatial(request);
    }

    // Appends the statement's current row as the result's row `index` (from
    // 0; the first row counts as row 1, odd).
    void append(PageBuffer& out, long long index) { append(out, statement_, index); }
    // The same from `from`, a statement of the same columns (the page's
    // continuation from a key, query/keyset.h).
    void append(PageBuffer& out, sqlite3_stmt* from, long long index) {
        const int parity = index % 2 == 0 ? 0 : 1;
        out << "<tr>\n";
        for (int c = 0; c < columns_; ++c)
            appendCell(out, from, c, linkColumn_[static_cast<size_t>(c)], parity, number_, escape_);
        if (drillDown_)
            appendDrillDownCell(out, spatialView_, statement_, *drillDown_, url_, parity);
        out << "</tr>\n";
    }

    sqlite3_stmt* statement() const { return statement_; }
    bool escapesStoredText() const { return escape_; }

  private:
    sqlite3_stmt* statement_;
    int columns_;
    bool escape_;
    std::vector<char> linkColumn_;
    std::optional<DrillDown> drillDown_;
    bool spatialView_ = false;
    std::string url_;  // the drill-down URL of the current row
    NumberText number_;
};

// Which rows a page lists, by the settings and the request alone.
struct PageRange {
    bool paged = false;        // MaxRowsPerHtmlPage set: the rows come in pages
    bool limited = false;      // MaxResultSetRows set: the result is cut there
    long long perPage = 0;     // MaxRowsPerHtmlPage
    long long first = 0;       // the index of the page's first row
    long long countLimit = 0;  // the limit and one more (a cut is seen); 0: no limit
};

PageRange pageRangeOf(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    PageRange range;
    range.paged = s.MaxRowsPerHtmlPage > 0;
    range.limited = s.MaxResultSetRows > 0;
    range.perPage = s.MaxRowsPerHtmlPage;
    range.first = range.paged && request.hoff > 0 ? request.hoff : 0;
    range.countLimit = range.limited ? s.MaxResultSetRows + 1LL : 0;
    return range;
}

// A page lists at most MaxRowsPerHtmlPage + 1 rows from its first (the one
// more on a cut last page), so those rows can be kept aside while the
// statement is stepped to count it: as written, each ending at its offset in
// `ends`.
struct KeptRows {
    PageBuffer text{true};
    std::vector<size_t> ends;
    bool stepped = false;  // the statement was stepped to count; the page's rows are here
};

// Steps the statement from row 0 until `cap` rows (all for -1), keeping the
// page's rows (and noting their keys in `keys`); the number of rows stepped,
// none when a step failed.
std::optional<long long> stepKeeping(RowWriter& rows, const PageRange& range, long long cap,
                                     KeptRows& kept, PageRows* keys) {
    sqlite3_stmt* stmt = rows.statement();
    kept.stepped = true;
    sqlite3_bind_int64(stmt, 1, cap);
    sqlite3_bind_int64(stmt, 2, 0);
    long long i = 0;
    Step step;
    while ((step = stepRow(stmt)) == Step::Row) {
        if (i >= range.first && i <= range.first + range.perPage) {
            rows.append(kept.text, i);
            kept.ends.push_back(kept.text.size());
            if (keys) keys->note(stmt, i);
        }
        ++i;
    }
    sqlite3_reset(stmt);
    if (step == Step::Error) return std::nullopt;
    return i;
}

// The rows of the result, up to the count limit; none when the count failed.
// Counted as cheaply as the page allows: the count the connection kept; the
// groups of an aggregate page, or the rows of a bbox, in the one pass that
// keeps the page's rows; a first page whose rows end before the page does;
// else the count statement.
std::optional<long long> resultRowCount(RequestContext& request, PageQueries& queries,
                                        const PageRange& range, bool aggregate, RowWriter& rows,
                                        KeptRows& kept, PageRows* keys) {
    std::optional<long long> counted = queries.counted;
    if (!counted && range.paged && (aggregate || request.bboxCondition)) {
        // A bbox's candidates come from the spatial index as one list of
        // rowids that every statement reading them builds whole, the page's
        // too: one pass beats the page and the count statement.
        counted = stepKeeping(rows, range, range.limited ? range.countLimit : -1, kept, keys);
        if (!counted) return std::nullopt;
    } else if (!counted && range.paged && range.first == 0) {
        // The first page's rows and one more: when the rows end before,
        // they are all there is, and nothing needs counting.
        long long cap = range.perPage + 1LL;
        if (range.limited && range.countLimit < cap) cap = range.countLimit;
        const std::optional<long long> stepped = stepKeeping(rows, range, cap, kept, keys);
        if (!stepped) return std::nullopt;
        if (*stepped < cap || *stepped == range.countLimit) counted = stepped;
    }
    if (!counted) {
        if (stepRow(queries.count.get()) != Step::Row) return std::nullopt;
        counted = sqlite3_column_int64(queries.count.get(), 0);
    }
    if (!queries.counted) rememberCount(request.schemaMemo, queries.countSql, *counted);
    return counted;
}

// Appends `listed` rows (all for -1) from the result's row `first`: those
// kept while counting, else stepped now (with `keys`, from the nearest key
// an earlier page remembered, and the last row's key remembered in turn);
// false when a step failed.
bool appendPageRows(PageBuffer& out, RowWriter& rows, KeptRows& kept, long long first,
                    long long listed, PageRows* keys) {
    if (kept.stepped) {
        const size_t count = kept.ends.size();
        const size_t shown =
            listed < static_cast<long long>(count) ? static_cast<size_t>(listed) : count;
        if (shown > 0) out << std::string_view(kept.text.text()).substr(0, kept.ends[shown - 1]);
        if (shown > 0 && keys) keys->keep(first + static_cast<long long>(shown) - 1);
        return true;
    }
    if (listed == 0) return true;
    sqlite3_stmt* from = rows.statement();
    if (keys) {
        from = keys->start(first, listed);
    } else {
        sqlite3_bind_int64(from, 1, listed);
        sqlite3_bind_int64(from, 2, first);
    }
    Step step;
    long long i = first;
    for (; (step = stepRow(from)) == Step::Row; ++i) {
        rows.append(out, from, i);
        if (keys) keys->note(from, i);
        out.flushIfFull();
    }
    if (step == Step::Error) return false;
    if (keys && i > first) keys->keep(i - 1);
    return true;
}

// The end of a page whose count failed. A failure while the rows are stepped
// to count them is reported as a failed count: it is the count that met it.
void appendCountFailure(PageBuffer& out, const RequestContext& request) {
    reportStatementFailure(request.db,
                           "counting the rows of view \"" + request.vw.value_or("") + "\"");
    appendFailure(out, request, requestFailure());
    out << kPageEnd;
}

// The end of a page whose rows could not all be read.
void appendRowsFailure(PageBuffer& out, const RequestContext& request) {
    reportRowsFailure(request.db, request.vw.value_or(""));
    out << "</table>\n";
    appendFailure(out, request, requestFailure());
    out << kPageEnd;
}

}  // namespace

Text groupValueText(const std::string& name, sqlite3_stmt* statement) {
    NumberText number;
    std::string value;
    if (!groupValueFrom(statement, columnsNamed(statement, name), number, value))
        return std::nullopt;
    return value;
}

std::string buildDrillDownUrl(const RequestContext& request, sqlite3_stmt* statement) {
    std::string url;
    DrillDown(request, statement).appendUrl(url, statement);
    return url;
}

void writeHtmlResultPage(RequestContext& request) {
    const InstanceSettings& s = request.settings;
    PageBuffer out;
    appendPageTop(out, request);

    // SQLite counts the rows (up to the limit and one more, so a cut is
    // seen) and skips to the page itself; only the rows shown are read.
    const PageRange range = pageRangeOf(request);
    PageQueries queries = prepareRequestPageQueries(request, range.countLimit);
    if (!queries.rows) {
        // A statement refused for its names gets the bare page; one that
        // failed because the database is locked or the time is up says so.
        if (queries.failure) appendFailure(out, request, *queries.failure);
        out << "</table>\n" << kPageEnd;
        return;
    }
    const bool aggregate = !isFilterMode(request);
    RowWriter rows(request, queries.rows.get(), aggregate);
    KeptRows kept;
    // The rows of a filter-mode page, continued from a key where they can be.
    std::optional<PageRows> keyed;
    if (!aggregate) keyed.emplace(request, queries);
    PageRows* keys = keyed ? &*keyed : nullptr;
    long long total = 0;
    // Without paging and without a limit every row is listed: no count needed.
    if (range.paged || range.limited) {
        const std::optional<long long> counted =
            resultRowCount(request, queries, range, aggregate, rows, kept, keys);
        if (!counted) return appendCountFailure(out, request);
        total = *counted;
    }
    queries.count.reset();
    const bool truncated = range.limited && total > s.MaxResultSetRows;
    if (truncated) total = s.MaxResultSetRows;
    const PagingValues paging = computePaging(total, s.MaxRowsPerHtmlPage, request.hoff);
    // The paging links keep the select list and the order-by columns, so every
    // page lists the same columns in the same order as the first one.
    const std::string queryUrl = range.paged
                                     ? buildQueryUrlInFormat(request, true, request.fmt) +
                                           std::string(framesetLinkMarker(request.mainConfig))
                                     : std::string();

    if (truncated) appendTruncationLine(out, request);
    if (mapConfigured(s) && !aggregate && isRequestViewSpatial(request))
        appendMapLink(out, request);
    if (range.paged) appendPagingBar(out, request, paging, queryUrl, true);
    out << "<table class=\"results_table\">\n";
    appendTitleRow(out, rows.statement(), aggregate, rows.escapesStoredText());

    // The page lists the rows from index H (from the first for a negative
    // hoff) to lastIndex, which on a cut last page is the row after the
    // limit; without a count every row is listed.
    long long listed = paging.lastIndex >= range.first ? paging.lastIndex - range.first + 1 : 0;
    if (!range.paged && !range.limited) listed = -1;
    if (!appendPageRows(out, rows, kept, range.first, listed, keys))
        return appendRowsFailure(out, request);
    queries.rows.reset();

    out << "</table>\n";
    if (range.paged) appendPagingBar(out, request, paging, queryUrl, false);
    if (truncated) appendTruncationLine(out, request);
    out << kPageEnd;
}

}  // namespace qp
