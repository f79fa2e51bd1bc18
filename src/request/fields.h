// The pieces of decoding that the request's decoder and the table of query
// parameters share: the numbered row fields, counts, the not-selected rule,
// the order rows and the mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"

namespace qp {

// The largest row count a request may ask for; larger counts are taken as it.
constexpr int kMaxRowCount = 1000;

// The name of a row's field: the prefix and the row's position ("c0", "gv2").
std::string rowField(const char* prefix, int position);

// The count field `name` by the integer conversion, capped at kMaxRowCount;
// `absent` when the request has no such field.
int countField(std::string_view name, int absent);

// A view or column field under the not-selected rule: none when absent,
// empty or equal to LabelNotSelected ignoring case.
Text decodeColumnField(const RequestContext& request, std::string_view name);

// `count` empty rows numbered from 0.
template <typename Row>
std::vector<Row> emptyRows(int count) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row row;
        row.position = i;
        rows.push_back(row);
    }
    return rows;
}

// Set order-by columns first, in request order, without duplicates.
void compactOrderItems(RequestContext& request);

// Whether the request's mode is not "aggregate" (case-sensitive).
bool isFilterMode(const RequestContext& request);

}  // namespace qp
