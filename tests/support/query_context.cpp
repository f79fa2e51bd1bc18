/*
 * Builds a request inside the test process: the constructor opens the database read-only, attaches
 * SpatiaLite and fills in the exchange and settings, and decode() can then replace the request any
 * number of times on the same connection. The destructor closes the connection before it frees the
 * SpatiaLite cache.
 */
#include "support/query_context.h"

#include <gtest/gtest.h>

#include "cgi/cgi.h"
#include "request/decode.h"
#include "support/harness.h"
#include "support/spatialite_api.h"

namespace qptest {
namespace {

// Copies just the settings named here; other defaults of the installation are passed over.
void applyDefaultSettings(qp::InstanceSettings& s) {
    for (const auto& [name, value] : defaultInstanceSettings()) {
        if (name == "CgiUrl")
            s.CgiUrl = value;
        else if (name == "IconFirstPage")
            s.IconFirstPage = value;
        else if (name == "IconLastPage")
            s.IconLastPage = value;
        else if (name == "IconPrevPage")
            s.IconPrevPage = value;
        else if (name == "IconNextPage")
            s.IconNextPage = value;
        else if (name == "CssStyleSheetUrl")
            s.CssStyleSheetUrl = value;
        else if (name == "LabelDataTruncation")
            s.LabelDataTruncation = value;
        else if (name == "LabelNotSelected")
            s.LabelNotSelected = value;
    }
}

}  // namespace

QueryContext::QueryContext(const std::string& dbPath) {
    const std::string path = dbPath.empty() ? fixtureDatabase() : dbPath;
    cache_ = spatialite_alloc_connection();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        // SQLite can hand back a handle even when opening fails, and it must be closed.
        // ADD_FAILURE does not throw, so the test continues with a request that was never set up.
        sqlite3_close(db);
        return;
    }
    spatialite_init_ex(db, cache_, 0);
    request.exchange = &exchange.exchange;
    request.db = db;
    request.instanceName = "main";
    applyDefaultSettings(request.settings);
}

QueryContext::~QueryContext() {
    // The connection goes first because SpatiaLite's functions on it use the cache. Statements
    // must be finalized by now, or sqlite3_close refuses to close.
    sqlite3_close(request.db);
    if (cache_) spatialite_cleanup_ex(cache_);
}

void QueryContext::decode(const std::string& query) {
    // Starting from a new context keeps values of an earlier query from leaking into this one; the
    // five members copied here are what survives.
    qp::RequestContext fresh;
    fresh.exchange = request.exchange;
    fresh.db = request.db;
    fresh.mainConfig = request.mainConfig;
    fresh.instanceName = request.instanceName;
    fresh.settings = request.settings;
    request = std::move(fresh);
    // The form text must be in place before decodeRequest runs, as the request is not passed along
    // with it.
    qp::decodeFormText(query);
    qp::decodeRequest(request);
    qp::decodeFormText("");
}

std::vector<std::vector<std::string>> QueryContext::rows(sqlite3_stmt* statement) {
    std::vector<std::vector<std::string>> out;
    // A null statement gives no rows, and an error ends the loop just as the last row does. The
    // statement is not finalized here; that stays with the caller.
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // The pointer is valid only until the next step, so the text is copied at once.
            const unsigned char* text = sqlite3_column_text(statement, i);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace qptest
