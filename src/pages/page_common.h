// What every page writer shares: the HTML prologue of the program's own pages
// and the copying of an administrator's include file.
#pragma once

#include <string_view>

#include "config/settings.h"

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

}  // namespace qp
