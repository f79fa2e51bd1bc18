/*
 * Turns numbered form fields into the values and rows of a RequestContext. Field names are built
 * from a prefix and a row number, and texts that mean "nothing chosen" become empty values, so
 * later code tests only whether a column is set.
 */
#include "request/fields.h"

#include <algorithm>
#include <cstdio>

#include "cgi/cgi.h"
#include "support/text.h"

namespace qp {

std::string rowField(const char* prefix, int position) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", prefix, position);
    return name;
}

int countField(std::string_view name, int absent) {
    Text value = lookupField(name);
    if (!value) return absent;
    // Only the upper end is limited: 5000 becomes 1000, while a negative count passes through and
    // makes emptyRows return no rows.
    return std::min(parseInt(*value), kMaxRowCount);
}

Text decodeColumnField(const RequestContext& request, std::string_view name) {
    Text value = lookupField(name);
    if (value && request.settings.LabelNotSelected &&
        equalsIgnoreCase(*value, *request.settings.LabelNotSelected))
        return std::nullopt;
    return value;
}

// The first occurrence of a column wins, together with its direction. With cnto 3 and the rows
// (unset), Name, NAME descending, the result is Name ascending in row 0 and two empty rows.
void compactOrderItems(RequestContext& request) {
    std::vector<OrderItem> old = std::move(request.orderRows);
    request.orderRows = emptyRows<OrderItem>(request.cnto);
    for (OrderItem& item : old) {
        if (!item.column) continue;
        bool duplicate = false;
        OrderItem* free = nullptr;
        for (OrderItem& slot : request.orderRows) {
            if (slot.column) {
                if (equalsIgnoreCase(*slot.column, *item.column)) duplicate = true;
            } else if (!free) {
                free = &slot;
            }
        }
        if (!duplicate && free) {
            free->column = std::move(item.column);
            free->descending = item.descending;
        }
    }
}

bool isFilterMode(const RequestContext& request) {
    return !request.q || *request.q != "aggregate";
}

}  // namespace qp
