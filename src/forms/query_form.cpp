/*
 * Hands each request to one of two form writers, and isFilterMode alone picks which.
 */
#include "forms/query_form.h"

#include "forms/aggregate_form.h"
#include "forms/filter_form.h"
#include "request/decode.h"

namespace qp {

void writeQueryForm(RequestContext& request) {
    if (isFilterMode(request))
        writeFilterForm(request);
    else
        writeAggregateForm(request);
}

}  // namespace qp
