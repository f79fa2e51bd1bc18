// Times writeHtmlResultPage over one view of a database: the page is written
// to standard output (send it to /dev/null) and the best time of several runs
// goes to standard error, together with the time of stepping the same
// statement once in-process and reading every value as text.
//
//   bench_result_page DATABASE VIEW [RUNS]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi/cgi.h"
#include "pages/result_page.h"
#include "query/query_sql.h"
#include "request/request_context.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"

namespace {

// The steady clock never goes back, so a change of the system time during a run cannot distort the
// result.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Both loops use one connection and one request filled in by hand, without form decoding or
// configuration files, so the two times differ by what writing the page adds to the query.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATABASE VIEW [RUNS]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is no number; raising that to 1 makes each loop run at least
    // once, so the 1e30 start values never reach the report.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    void* cache = spatialite_alloc_connection();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], sqlite3_errmsg(db));
        return 1;
    }
    spatialite_init_ex(db, cache, 0);

    qp::RequestContext request;
    request.db = db;
    request.instanceName = "bench";
    request.settings.CgiUrl = "/cgi-bin/queryPump";
    request.settings.CssStyleSheetUrl = "/qp/style.css";
    request.settings.LabelDataTruncation = "Result truncated";
    request.vw = argv[2];
    request.q = "filter";
    request.fmt = "html";
    request.go = 1;

    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        qp::writeHtmlResultPage(request);
        // Flushed inside the timed part, so output still buffered by the CGI layer counts towards
        // the page time.
        qp::cgiFlush();
        best = std::min(best, secondsSince(start));
    }

    double stepBest = 1e30;
    long long rows = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        // Prepared again in each run and after the clock starts, so the step time includes
        // building and compiling the query.
        qp::Statement statement = qp::prepareRequestQuery(request);
        if (!statement) {
            std::fprintf(stderr, "the view cannot be queried\n");
            return 1;
        }
        const int columns = sqlite3_column_count(statement.get());
        size_t bytes = 0;
        // Set back for each run: the report gives the rows of one pass, not the sum of all.
        rows = 0;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                // The text call comes first because it converts the value: for an integer 1234,
                // sqlite3_column_bytes then gives 4, the length of its text.
                sqlite3_column_text(statement.get(), i);
                bytes += static_cast<size_t>(sqlite3_column_bytes(statement.get(), i));
            }
            ++rows;
        }
        stepBest = std::min(stepBest, secondsSince(start));
        if (bytes == 0) std::fprintf(stderr, "(empty values)\n");
    }

    std::fprintf(stderr, "rows=%lld page_seconds=%.6f step_seconds=%.6f\n", rows, best, stepBest);
    sqlite3_close(db);
    // SpatiaLite's cache belongs to the connection it was initialised on, so it is released only
    // once that connection is closed.
    spatialite_cleanup_ex(cache);
    spatialite_shutdown();
    return 0;
}
