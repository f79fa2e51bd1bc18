/*
 * Writes the results section from its heading down to the second paging bar, or a message in place
 * of the rows. The total is settled before the status line, the paging and the table, because each
 * of them needs it; rows met while counting are kept as finished markup, so the row statement need
 * not run again for them. When no rows were kept that way, the statement is bound to the page's
 * window and its rows are written as they are stepped. Early exits go through one closing step,
 * which writes the status paragraph if it is still due and ends the section. The links are built
 * from the shared request, which the sort links change for a moment and then put back.
 */
#include "pages/single_results.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cgi/output.h"
#include "pages/option_lists.h"
#include "pages/page_common.h"
#include "pages/page_words.h"
#include "pages/result_page.h"
#include "query/catalog.h"
#include "query/paging.h"
#include "query/query_sql.h"
#include "query/schema_memo.h"
#include "request/decode.h"
#include "request/query_url.h"
#include "request/vocabulary.h"
#include "support/number_text.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

using S = InstanceSettings;

// The page's text, handed to the output module in large blocks.
class Out {
  public:
    // Whatever is still below the block size goes out here, so an early return from
    // writeSingleResults delivers its text without a flush of its own.
    ~Out() { flush(); }
    Out& operator<<(std::string_view text) {
        text_.append(text);
        // The size is tested after the append, so a long piece is taken whole and the buffer can
        // pass 64 KiB before it is emptied.
        if (text_.size() >= 64 * 1024) flush();
        return *this;
    }
    std::string& text() { return text_; }
    void flush() {
        outRaw(text_);
        text_.clear();
    }

  private:
    std::string text_;
};

// Tests for the prefix "hl_" in either case, so "hl_site" and "HL_site" both count. The length
// test comes before the reads and keeps name[2] inside the string; a null name gives false.
bool isLinkColumnName(const char* name) {
    return name && std::strlen(name) > 2 && (name[0] == 'h' || name[0] == 'H') &&
           (name[1] == 'l' || name[1] == 'L') && name[2] == '_';
}

// A message in the results: what keeps them from being drawn.
void appendMessage(Out& out, const std::string& message) {
    // The message enters the markup unchanged, so the caller must pass it escaped, as
    // writeSingleResults does with the view name.
    out << "<div class=\"qp-message\" id=\"qp-problem\" role=\"alert\"><p>" << message
        << "</p></div>\n";
}

// The link of a header cell: ascending, then descending, then no order.
std::string sortUrl(RequestContext& request, const std::string& column, const char** sort) {
    // The address is built from request.orderRows, so the wanted order is put there for the length
    // of one call and the saved rows are moved back before returning. Without that, the next
    // header's link would start from this one's order.
    std::vector<OrderItem> saved = request.orderRows;
    *sort = nullptr;
    OrderItem first;
    first.column = column;
    // Only the leading order row decides the state of a header, and the new link replaces the
    // whole list. A column sorted ascending links to descending; one sorted descending links to an
    // empty list, which is no order.
    if (!saved.empty() && saved.front().column && sameName(*saved.front().column, column)) {
        *sort = saved.front().descending ? "descending" : "ascending";
        first.descending = !saved.front().descending;
        request.orderRows.clear();
        if (!saved.front().descending) request.orderRows.push_back(first);
    } else {
        request.orderRows = {first};
    }
    const std::string url =
        request.settings.CgiUrl.value_or("") + buildQueryUrlInFormat(request, 1, request.fmt);
    request.orderRows = std::move(saved);
    return url;
}

void appendPagingNav(Out& out, const RequestContext& request, const PagingValues& paging,
                     const std::string& url, const char* place) {
    const InstanceSettings& s = request.settings;
    // With a single page there is nowhere to go, so the bar is left out altogether.
    if (paging.pages <= 1) return;
    // The bar appears above and below the table; `place` gives the two landmarks different names
    // for screen readers.
    out << "<nav class=\"qp-paging\" aria-label=\"" << pageWord(s, &S::LabelPage) << " (" << place
        << ")\"><ul>\n";
    // `url` must already be escaped and hold a query, since the offset is appended with "&amp;". A
    // step that leads nowhere becomes a span without an address but keeps its place in the list.
    // The symbol is hidden from screen readers, which get the word instead.
    const auto item = [&](bool active, long long offset, Text S::*label, const char* symbol) {
        out << "<li>";
        if (active)
            out << "<a data-nav href=\"" << url << sqlFormat("&amp;hoff=%lld", offset) << "\">";
        else
            out << "<span class=\"qp-disabled\" aria-disabled=\"true\">";
        out << "<span aria-hidden=\"true\">" << symbol << "</span> <span class=\"qp-sr\">"
            << pageWord(s, label) << "</span>";
        out << (active ? "</a>" : "</span>") << "</li>\n";
    };
    item(!paging.firstFlag, 0, &S::LabelFirstPage, "«");
    item(!paging.firstFlag, paging.prevOff, &S::LabelPreviousPage, "‹");
    // curPage counts from zero, so the first of three pages reads "1 / 3".
    out << "<li class=\"qp-page-number\">" << pageWord(s, &S::LabelPage)
        << sqlFormat(" %lld / %lld", paging.curPage + 1, paging.pages) << "</li>\n";
    item(!paging.lastFlag, paging.nextOff, &S::LabelNextPage, "›");
    item(!paging.lastFlag, paging.lastOff, &S::LabelLastPage, "»");
    out << "</ul></nav>\n";
}

void appendDownloads(Out& out, const RequestContext& request, const SinglePage& page) {
    const InstanceSettings& s = request.settings;
    std::string links;
    // The page itself already shows the table and the map, so those two formats get no download
    // link, and xml also depends on its own setting. The links are gathered first so that an empty
    // list leaves no bar behind.
    for (const OfferedFormat& format : offeredFormats(request, page.form.view.spatial)) {
        const std::string_view value = format.value;
        if (value == "html" || value == "map") continue;
        if (value == "xml" && !s.EnableTextXml) continue;
        links += "<li><a class=\"qp-download\" download href=\"" + s.CgiUrl.value_or("") +
                 buildQueryUrlInFormat(request, 1, std::string(value)) + "\">" +
                 format.label->value_or("") + "</a></li>\n";
    }
    if (links.empty()) return;
    out << "<nav class=\"qp-downloads\" aria-label=\"" << pageWord(s, &S::LabelDownloads)
        << "\"><span class=\"qp-downloads-title\">" << pageWord(s, &S::LabelDownloads)
        << "</span><ul>\n"
        << links << "</ul><p class=\"qp-progress\" role=\"status\"></p></nav>\n";
}

// The cell follows the storage class of this value, not the column's declared type, so one column
// may mix numbers, text and nulls. The type is read before the value because SQLite leaves it
// undefined after a conversion.
void appendCell(std::string& text, RequestContext& request, sqlite3_stmt* stmt, int column,
                bool link, const std::string& mapUrl) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            text += "<td class=\"qp-num\">";
            appendInteger(text, sqlite3_column_int64(stmt, column));
            break;
        case SQLITE_FLOAT:
            text += "<td class=\"qp-num\">";
            appendShortest(text, sqlite3_column_double(stmt, column));
            break;
        case SQLITE_TEXT: {
            const unsigned char* raw = sqlite3_column_text(stmt, column);
            text += "<td>";
            // SQLite can return a null pointer for text when memory runs out; the cell is then
            // written empty.
            appendStoredText(text, raw ? reinterpret_cast<const char*>(raw) : "",
                             link ? StoredText::Link : StoredText::Plain, true);
            break;
        }
        case SQLITE_BLOB: {
            const std::string type = geometryTypeOfBlob(
                static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column)),
                sqlite3_column_bytes(stmt, column));
            // A blob that is no geometry is shown as the word BLOB. A geometry shows its class,
            // linked to the map only when the caller passed an address for it.
            text += "<td class=\"qp-blob\">";
            if (type.empty())
                text += "BLOB";
            else if (mapUrl.empty())
                text += type;
            else
                text += "<a href=\"" + mapUrl + "\">" + type + "</a>";
            break;
        }
        default:
            text += "<td class=\"qp-null\"><span class=\"qp-sr\">";
            text += pageWord(request.settings, &S::LabelNullValue);
            text += "</span>";
            break;
    }
    text += "</td>";
}

}  // namespace

// The size test precedes the reads: with at least 45 bytes, the marker at 38 and the class code at
// 39 to 42 lie inside the blob. A null pointer, a short blob or a wrong marker gives the empty
// string.
std::string geometryTypeOfBlob(const unsigned char* blob, int size) {
    if (!blob || size < 45 || blob[0] != 0x00 || blob[38] != 0x7C || blob[size - 1] != 0xFE)
        return std::string();
    // The second byte tells the byte order of the class code, and a value other than 0 or 1 is
    // refused.
    const bool little = blob[1] == 0x01;
    if (!little && blob[1] != 0x00) return std::string();
    unsigned int code = 0;
    for (int i = 0; i < 4; ++i) {
        // The code is put together from its highest byte down. Little-endian bytes 03 00 00 00 are
        // read from offset 42 back to 39 and give 3, a POLYGON.
        const unsigned int byte = blob[39 + (little ? 3 - i : i)];
        code = code << 8 | byte;
    }
    static const char* const kClasses[] = {
        nullptr,      "POINT",           "LINESTRING",   "POLYGON",
        "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
    // Takes the compression part off first, then splits class and dimensions: 1001003 becomes
    // 1003, so base is 3 and dims is 1, which gives "POLYGON Z".
    code %= 1000000;  // compressed forms
    const unsigned int base = code % 1000;
    const unsigned int dims = code / 1000;
    // Keeps both table lookups in range; base 0 would reach the null entry, from which no string
    // can be made.
    if (base < 1 || base > 7 || dims > 3) return std::string();
    static const char* const kDims[] = {"", " Z", " M", " ZM"};
    return std::string(kClasses[base]) + kDims[dims];
}

void writeSingleResults(RequestContext& request, const SinglePage& page) {
    const InstanceSettings& s = request.settings;
    Out out;
    // The address of this query, used by the page's script and by the link to try again; it stays
    // empty when no results were asked for.
    const std::string canonical =
        page.results ? s.CgiUrl.value_or("") + buildQueryUrl(request, 1) : std::string();
    out << "<section id=\"qp-results\" class=\"qp-results\" aria-labelledby=\"qp-results-title\""
        << " data-canonical=\"" << canonical << "\">\n<h2 id=\"qp-results-title\">"
        << pageWord(s, &S::LabelResults) << "</h2>\n";
    // The status line comes first in the results; a live region, so the
    // script's readers hear the new count when the results change in place.
    bool statusWritten = false;
    const auto writeStatus = [&](const std::string& status) {
        out << "<p id=\"qp-status\" class=\"qp-status\" role=\"status\">" << status << "</p>\n";
        statusWritten = true;
    };
    // Ends the section once, on each way out. A failure after the status line was written does not
    // write a second one, so the element's id stays unique.
    const auto close = [&](const std::string& status) {
        if (!statusWritten) writeStatus(status);
        out << "</section>\n";
    };
    // The empty status paragraph is written even here, so the live region is in the page before
    // the first results.
    if (!page.results) return close("");
    if (!page.problem.empty()) {
        appendMessage(out, page.problem);
        return close("");
    }

    const bool limited = s.MaxResultSetRows > 0;
    // Asking for one row more than the limit shows whether the result was cut: with a limit of
    // 1000, a count of 1001 means there are more. Zero stands for no limit.
    PageQueries queries =
        prepareRequestPageQueries(request, limited ? s.MaxResultSetRows + 1LL : 0);
    // Shows the reason with a link to the same query and closes the section. When there are no
    // words for the failure, the section is closed without a message.
    const auto failure = [&](Failure why) {
        std::string message = failureMessage(s, why);
        if (message.empty()) return close("");
        out << "<div class=\"qp-message\" role=\"alert\"><p>" << message
            << "</p><p><a class=\"qp-retry\" href=\"" << canonical << "\">"
            << pageWord(s, &S::LabelTryAgain) << "</a></p></div>\n";
        close("");
    };
    // Without a row statement there is either a recorded failure, which is shown as such, or the
    // view is taken to be unknown.
    if (!queries.rows) {
        if (queries.failure) return failure(*queries.failure);
        appendMessage(out, fillWords(pageWord(s, &S::LabelNoSuchView),
                                     {{"view", htmlEscape(request.vw.value_or(""))}}));
        return close("");
    }
    sqlite3_stmt* stmt = queries.rows.get();
    const bool paged = s.MaxRowsPerHtmlPage > 0;
    const bool aggregate = !isFilterMode(request);
    const int columns = sqlite3_column_count(stmt);
    // Decided once for each column, since the name is the same for every row.
    std::vector<char> link(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i)
        link[static_cast<size_t>(i)] = isLinkColumnName(sqlite3_column_name(stmt, i));
    const std::string mapUrl =
        page.mapOffered ? s.CgiUrl.value_or("") + buildQueryUrlInFormat(request, 1, "map")
                        : std::string();
    // One row of the table, as it is written.
    const auto appendRow = [&](std::string& to) {
        // The statement must stand on the row being written, because the cells and the drill-down
        // link are both made from it. The extra cell of an aggregate row matches the extra header
        // cell written further down.
        to += "<tr>";
        for (int c = 0; c < columns; ++c)
            appendCell(to, request, stmt, c, link[static_cast<size_t>(c)], mapUrl);
        if (aggregate) {
            to += "<td><a data-nav href=\"" + buildDrillDownUrl(request, stmt) +
                  "&amp;fmt=html&amp;go=go\">" + s.LabelOutputHtml.value_or("HTML") + "</a></td>";
        }
        to += "</tr>\n";
    };

    // As the frameset's page counts: a count remembered by the connection;
    // the groups of an aggregate page counted in the one pass that keeps the
    // page's rows; a first page whose rows end before one more than a page
    // needs no count; else the count statement. The kept rows (`window`,
    // each ending at its offset in `windowEnds`) are written as they are.
    const long long first = paged && request.hoff > 0 ? request.hoff : 0;
    const long long countLimit = limited ? s.MaxResultSetRows + 1LL : 0;
    std::string window;
    std::vector<size_t> windowEnds;
    bool windowed = false;
    // Steps from the first row up to `cap` rows, counts them all and keeps the markup of those on
    // the wanted page. With 50 rows a page and first 100, the rows at 100 to 149 are kept while
    // the count runs on. Returns -1 when stepping fails.
    const auto stepKeeping = [&](long long cap) -> long long {
        windowed = true;
        // The statement's first two parameters are the row limit and the offset, the same pair the
        // direct read below binds. A negative limit means no limit in SQLite.
        sqlite3_bind_int64(stmt, 1, cap);
        sqlite3_bind_int64(stmt, 2, 0);
        long long i = 0;
        Step step;
        while ((step = stepRow(stmt)) == Step::Row) {
            if (i >= first && i < first + s.MaxRowsPerHtmlPage) {
                appendRow(window);
                windowEnds.push_back(window.size());
            }
            ++i;
        }
        // A stepped statement has to be reset before its parameters can be bound again.
        sqlite3_reset(stmt);
        return step == Step::Error ? -1 : i;
    };
    const auto countFailed = [&]() {
        reportStatementFailure(request.db,
                               "counting the rows of view \"" + request.vw.value_or("") + "\"");
        failure(requestFailure());
    };
    // A remembered count leaves the count statement unprepared.
    long long total = queries.counted ? *queries.counted : -1;
    // The pass counts the groups to the end or to the limit, so afterwards the total is known and
    // the count statement is not needed.
    if (total < 0 && paged && aggregate) {
        total = stepKeeping(limited ? countLimit : -1);
        if (total < 0) return countFailed();
    } else if (total < 0 && paged && first == 0) {
        // One row more than the page decides it. With 50 a page the cap is 51: 30 rows stepped
        // means the total is 30, while 51 leaves it open, and the kept rows still serve the page.
        // With a limit of 40 the cap drops to 41, and reaching it settles the total, because the
        // cut below needs no more than that.
        long long cap = s.MaxRowsPerHtmlPage + 1LL;
        if (limited && countLimit < cap) cap = countLimit;
        const long long stepped = stepKeeping(cap);
        if (stepped < 0) return countFailed();
        if (stepped < cap || stepped == countLimit) total = stepped;
    }
    // Reached by later pages in filter mode, by an unpaged result and by a first page that was
    // filled, unless a count was remembered.
    if (total < 0) {
        if (stepRow(queries.count.get()) != Step::Row) return countFailed();
        total = sqlite3_column_int64(queries.count.get(), 0);
    }
    // Stored before the cut below, so another page of the same query still finds the limit plus
    // one and knows that the result was cut.
    if (!queries.counted) rememberCount(request.schemaMemo, queries.countSql, total);
    queries.count.reset();
    bool capped = false;
    if (limited && total > s.MaxResultSetRows) {
        total = s.MaxResultSetRows;
        capped = true;
    }
    // An empty result has no table, map or downloads; the message names the conditions when there
    // are some.
    if (total == 0) {
        appendMessage(out, page.conditions.empty() ? pageWord(s, &S::LabelNoRowsAtAll)
                                                   : fillWords(pageWord(s, &S::LabelNoRows),
                                                               {{"conditions", page.conditions}}));
        return close(fillWords(pageWord(s, &S::LabelRowCount), {{"total", "0"}}));
    }

    const PagingValues paging = computePaging(total, s.MaxRowsPerHtmlPage, request.hoff);
    const long long last = paged ? std::min(paging.endRow, total) : total;
    std::string status;
    // The total has been cut to the limit by now, so both numbers are the same. When the cut
    // result spans several pages, the range on this page follows in brackets.
    if (capped)
        status = fillWords(pageWord(s, &S::LabelRowsCapped), {{"shown", groupedNumber(s, total)},
                                                              {"limit", groupedNumber(s, total)}});
    else if (paged && paging.pages > 1)
        status = fillWords(pageWord(s, &S::LabelRowsRange), {{"first", groupedNumber(s, first + 1)},
                                                             {"last", groupedNumber(s, last)},
                                                             {"total", groupedNumber(s, total)}});
    else
        status = fillWords(pageWord(s, &S::LabelRowCount), {{"total", groupedNumber(s, total)}});
    if (capped && paged && paging.pages > 1)
        status +=
            " (" +
            fillWords(pageWord(s, &S::LabelRowsRange), {{"first", groupedNumber(s, first + 1)},
                                                        {"last", groupedNumber(s, last)},
                                                        {"total", groupedNumber(s, total)}}) +
            ")";

    writeStatus(status);
    // The paging links append their own offset to this address.
    const std::string pageUrl =
        s.CgiUrl.value_or("") + buildQueryUrlInFormat(request, 1, request.fmt);
    appendDownloads(out, request, page);
    appendPagingNav(out, request, paging, pageUrl, "1");

    // The opened qp-split box also holds the table and is closed after it, under the same test. A
    // cut total is marked with "+", as in "1000+".
    if (page.mapOffered) {
        out << "<div class=\"qp-split\">\n<div id=\"qp-map\" class=\"qp-map\" role=\"region\" "
               "aria-label=\""
            << s.LabelOutputMap.value_or("") << "\" data-src=\"" << s.CgiUrl.value_or("")
            << buildQueryUrlInFormat(request, 1, "mapdata") << "\" data-total=\""
            << groupedNumber(s, total) << (capped ? "+" : "") << "\"></div>\n"
            << "<p id=\"qp-map-count\" class=\"qp-map-count\"></p>\n";
        // The query by the map's view: the script shows the button, which
        // asks this query (without its box) again with the box of the view;
        // Any area, a plain link, the query without its box.
        out << "<p class=\"qp-map-area\"><button type=\"button\" id=\"qp-this-area\" "
               "class=\"qp-this-area\" hidden data-base=\""
            << (page.anyAreaUrl.empty() ? canonical : page.anyAreaUrl) << "\">"
            << pageWord(s, &S::LabelShowThisArea) << "</button>";
        if (!page.anyAreaUrl.empty())
            out << "\n<a id=\"qp-map-any-area\" class=\"qp-any-area\" data-nav "
                   "data-focus-after=\"qp-this-area\" href=\""
                << page.anyAreaUrl << "\">" << pageWord(s, &S::LabelAnyArea) << "</a>";
        out << "</p>\n";
    }
    out << "<div class=\"qp-table-box\" tabindex=\"0\" role=\"region\" aria-labelledby=\""
           "qp-results-title\">\n<table class=\"qp-table\">\n<thead><tr>";
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        // SQLite can return a null name when memory runs out, and a string must not be built from
        // that.
        const std::string column = name ? name : "";
        if (aggregate) {
            out << "<th scope=\"col\">" << htmlEscape(column) << "</th>";
            continue;
        }
        // Receives the direction now in force; it stays null for a column that does not lead the
        // order, and aria-sort is then left out.
        const char* sort = nullptr;
        const std::string url = sortUrl(request, column, &sort);
        out << "<th scope=\"col\"";
        if (sort) out << " aria-sort=\"" << sort << "\"";
        out << "><a data-nav href=\"" << url << "\">" << htmlEscape(column) << "</a></th>";
    }
    if (aggregate)
        out << "<th scope=\"col\"><span class=\"qp-sr\">" << s.LabelButtonGo.value_or("")
            << "</span></th>";
    out << "</tr></thead>\n<tbody>\n";

    // The rows from `first` up to the page's end (all when unpaged), at most
    // `total` (a cut result shows the limit, not the row beyond it).
    long long shown = paged ? std::min<long long>(s.MaxRowsPerHtmlPage, total - first) : total;
    if (shown < 0) shown = 0;
    Step step = Step::Done;
    if (windowed) {
        // The kept rows can include the one beyond the limit: with a limit of 40 and 50 a page, 41
        // are kept but 40 shown, so the text is cut at the end of the 40th.
        const size_t listed = std::min(static_cast<size_t>(shown), windowEnds.size());
        if (listed > 0) out << std::string_view(window).substr(0, windowEnds[listed - 1]);
    } else if (shown > 0) {
        sqlite3_bind_int64(stmt, 1, shown);
        sqlite3_bind_int64(stmt, 2, first);
        std::string row;
        while ((step = stepRow(stmt)) == Step::Row) {
            row.clear();
            appendRow(row);
            out << row;
        }
    }
    // The table is closed before a read error is reported, so the message stands outside it and
    // the rows already written remain valid markup.
    out << "</tbody>\n</table>\n</div>\n";
    if (page.mapOffered) out << "</div>\n";
    if (step == Step::Error) {
        reportRowsFailure(request.db, request.vw.value_or(""));
        return failure(requestFailure());
    }
    appendPagingNav(out, request, paging, pageUrl, "2");
    // The status line already stands above the table, so this only ends the section.
    close(status);
}

}  // namespace qp
