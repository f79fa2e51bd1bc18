/*
 * Reads the form's view first and passes that one result to whichever of the two writers the mode
 * selects.
 */
#include "pages/query_form.h"

#include "pages/aggregate_form.h"
#include "pages/filter_form.h"
#include "pages/form_frame.h"
#include "request/decode.h"

namespace qp {

void writeQueryForm(const RequestContext& request) {
    const FormView form = readFormView(request);
    if (isFilterMode(request))
        writeFilterForm(request, form);
    else
        writeAggregateForm(request, form);
}

}  // namespace qp
