// Turns the CGI form fields into the request fields of the RequestContext.
#pragma once

#include <string_view>

#include "request/fields.h"
#include "request/request_context.h"

namespace qp {

// Fills the request fields from the form fields (needs LabelNotSelected).
void decodeRequest(RequestContext& request);

// Whether the form was drawn for another view or mode than the request names
// (cvw, cqy); reads the request's fields, changes nothing.
bool viewChangeRequested(const RequestContext& request);
// Sets viewChanged and resets the counts when viewChangeRequested.
void detectViewChange(RequestContext& request);

// Replaces the instance name with a copy of the text.
void setInstanceName(RequestContext& request, std::string_view name);
// Takes the first listed instance when the request names none, and sets
// instanceConfigPath when the named instance is listed.
void chooseInstance(RequestContext& request);

// Fresh empty rows for the request's mode, from the current counts.
void rebuildConditionRows(RequestContext& request);

}  // namespace qp
