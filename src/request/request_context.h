// The record of one request: its exchange with the web server, connection,
// clocks, configuration and the decoded request. Every operation takes it.
#pragma once

#include <sqlite3.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgi/exchange.h"
#include "config/settings.h"
#include "request/vocabulary.h"
#include "support/text.h"

namespace qp {

struct SchemaMemo;

struct FilterCondition {
    int position = 0;
    Text column;
    int op = OpAny;
    Text value;
};

using GroupCondition = FilterCondition;

struct AggregateItem {
    int position = 0;
    Text column;
    Text alias;  // written by the aggregate query builder
    int function = FnNone;
    int havingOp = OpAny;
    Text havingValue;
};

struct OrderItem {
    int position = 0;
    Text column;
    bool descending = false;  // od%d: the column in descending order
};

struct RequestContext {
    // The request's transport, decoded fields and guard; the active exchange
    // while the request is answered. Owned by the driver.
    Exchange* exchange = nullptr;
    sqlite3* db = nullptr;  // owned by the driver
    // The schema answers kept for the connection by its owner; none: every
    // answer is asked of the database.
    SchemaMemo* schemaMemo = nullptr;
    int64_t startTime = 0;
    struct timeval startClock = {0, 0};
    int64_t bytesSent = 0;
    // The request's number within a persistent process (from 1); 0 in a
    // process that answers one request. Keeps temporary names apart.
    int64_t serial = 0;
    Text logFilePath;

    MainConfig mainConfig;
    // The instance the request names (the first listed one when it names
    // none) and its configuration file, none when it is not listed.
    Text instanceName;
    Text instanceConfigPath;
    InstanceSettings settings;

    Text vw;
    Text q;
    int cnt = 0;
    int cntg = 0;
    int cnta = 0;
    int cnto = 0;
    int viewChanged = 0;
    int rst = 0;
    std::vector<FilterCondition> filterRows;
    std::vector<GroupCondition> groupRows;
    std::vector<AggregateItem> aggregateRows;
    std::vector<OrderItem> orderRows;
    Text fmt;
    Text select;
    // The columns to show and download (cnts, s%d), in the order given;
    // empty: every column. Filter mode only.
    std::vector<std::string> shownColumns;
    // A request of the frameset's pages (a target or cgi_url field, or a
    // POST), and one
    // asking for the frameset itself (target=frames).
    int framesetRequest = 0;
    int framesRequested = 0;
    int targetForm = 0;
    int targetResults = 0;
    int gu = 0;
    int go = 0;
    Text helpColumn;
    Text helpTarget;
    int helpRequested = 0;
    int hoff = 0;
    // The bounding box of the query as sent (bbox=minx,miny,maxx,maxy, in
    // longitude/latitude unless bbox-crs names the view's CRS), and the
    // SQL condition made of it once the view is known (resolveRequestBbox);
    // none without a box.
    Text bbox;
    Text bboxCrs;
    Text bboxCondition;
};

}  // namespace qp
