// What every page writer shares: the HTML prologue of the program's own pages
// and the copying of an administrator's include file.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "support/request_guard.h"

namespace qp {

// The first three lines of every page the program writes itself (the include
// files carry their own).
inline constexpr std::string_view kHtmlPrologue =
    "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
    "<html>\n<head>\n"
    "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n";

void writeHtmlPrologue();

// Copies "<HtmlIncludeDir>/<name>" through the CGI layer; returns 0 (after the
// layer's warning) when the file cannot be opened.
int writeIncludePage(const InstanceSettings& settings, const char* name);

// What the user is told when an answer failed: LabelRequestTooLong,
// LabelDatabaseBusy or LabelQueryFailed, or its English text when the label
// is unset. Empty for a stopped request (nobody reads it).
std::string failureMessage(const InstanceSettings& settings, Failure failure);

// A page of its own telling the failure, for answers that have no page yet
// (downloads that could not be made in time, a database that is busy).
void writeFailurePage(const InstanceSettings& settings, Failure failure);

}  // namespace qp
