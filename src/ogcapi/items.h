// The features of a collection: /items, one page of the view's rows under
// the request's bbox, filter, property and datetime conditions, in the
// view's rowid order, and /items/{featureId}, one row by its rowid column.
// A delivered items page is logged like a download (format ogcapi).
#pragma once

#include <string>

#include "ogcapi/collections.h"
#include "ogcapi/responses.h"

namespace qp {

// The page size of a request without limit, and the largest granted
// (OgcApiDefaultLimit, OgcApiMaxLimit; 10 and 1000 when unset).
long long itemsDefaultLimit(const InstanceSettings& settings);
long long itemsMaxLimit(const InstanceSettings& settings);

void answerItems(ServiceRequest& service, const Collection& collection);
void answerItem(ServiceRequest& service, const Collection& collection,
                const std::string& featureId);

}  // namespace qp
