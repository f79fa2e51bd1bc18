// An in-process request on a database: the connection is opened read-only
// with SpatiaLite as the driver opens it, and the settings are those of the
// default test installation, so page writers and producers can be called
// directly; they write through the context's test exchange.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "request/request_context.h"
#include "support/test_exchange.h"

namespace qptest {

class QueryContext {
  public:
    // Opens `dbPath` (the shared fixture when empty).
    explicit QueryContext(const std::string& dbPath = "");
    ~QueryContext();
    QueryContext(const QueryContext&) = delete;
    QueryContext& operator=(const QueryContext&) = delete;

    TestExchange exchange;  // made first, so it outlives the request
    qp::RequestContext request;

    // Replaces the request part by decoding a query string ("a=1&b=2") with
    // decodeRequest, as the driver does; settings and connection are kept.
    void decode(const std::string& query);

    // The rows of a statement, each row's columns as text ("NULL" for NULL).
    static std::vector<std::vector<std::string>> rows(sqlite3_stmt* statement);

  private:
    void* cache_ = nullptr;
};

}  // namespace qptest
