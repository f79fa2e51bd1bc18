#include "query/timestamp.h"

#include "support/sqlite_handles.h"

namespace qp {

std::string currentTimestamp(const RequestContext& request) {
    TableResult table(request.db, request.settings.TimestampsLocalTime
                                      ? "SELECT datetime('now', 'localtime')"
                                      : "SELECT datetime('now')");
    if (table.ok() && table.rows() > 0) {
        const char* value = table.cell(table.rows() - 1, 0);
        if (value) return value;
    }
    return "0000-00-00 00:00:00";
}

}  // namespace qp
