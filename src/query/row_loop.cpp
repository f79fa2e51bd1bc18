/*
 * Turns MaxResultSetRows into a RowLimit and words the error text for the row loops.
 */
#include "query/row_loop.h"

namespace qp {

RowLimit resultRowLimit(const RequestContext& request) {
    const int limit = request.settings.MaxResultSetRows;
    // 100 gives 101 rows; widened before the addition so INT_MAX cannot overflow.
    return RowLimit{limit > 0 ? static_cast<long long>(limit) + 1 : -1, true};
}

std::string rowsOfView(const std::string& view) {
    return "reading the rows of view \"" + view + "\"";
}

}  // namespace qp
