#include "pages/query_form.h"

#include "pages/aggregate_form.h"
#include "pages/filter_form.h"
#include "request/decode.h"

namespace qp {

void writeQueryForm(RequestContext& request) {
    if (isFilterMode(request))
        writeFilterForm(request);
    else
        writeAggregateForm(request);
}

}  // namespace qp
