/*
 * Reads the form fields into the request along one of three paths: a help pop-up, a reset or a
 * normal page. Each path settles the row counts first and has rebuildConditionRows make empty rows
 * to match; all but the reset then fill them by index from the numbered fields. detectViewChange
 * belongs after decodeRequest, because it compares the decoded view and mode with those the form
 * was drawn for.
 */
#include "request/decode.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cgi/cgi.h"
#include "request/fields.h"
#include "request/query_params.h"
#include "request/vocabulary.h"
#include "support/text.h"

namespace qp {
namespace {

void decodeFilterRows(RequestContext& request, std::vector<FilterCondition>& rows, int count,
                      const char* columnPrefix, const char* opPrefix, const char* valuePrefix) {
    // The count alone is not enough: a filter request may send cntg=3 while rebuildConditionRows
    // left groupRows alone, so the size test has to end the loop.
    for (int i = 0; i < count && static_cast<size_t>(i) < rows.size(); ++i) {
        FilterCondition& row = rows[static_cast<size_t>(i)];
        if (lookupField(rowField(columnPrefix, i)))
            row.column = decodeColumnField(request, rowField(columnPrefix, i));
        if (Text op = lookupField(rowField(opPrefix, i))) row.op = operatorCode(*op);
        if (Text value = lookupField(rowField(valuePrefix, i))) row.value = value;
    }
}

}  // namespace

void setInstanceName(RequestContext& request, std::string_view name) {
    request.instanceName = std::string(name);
}

void chooseInstance(RequestContext& request) {
    const std::vector<InstanceEntry>& instances = request.mainConfig.instances;
    if (instances.empty()) return;
    // The default name goes through the same search as a given one; a name that is not listed
    // leaves instanceConfigPath as it was.
    if (!request.instanceName) request.instanceName = instances.front().name;
    for (const InstanceEntry& entry : instances) {
        if (entry.name == *request.instanceName) {
            request.instanceConfigPath = entry.configPath;
            return;
        }
    }
}

void rebuildConditionRows(RequestContext& request) {
    // Only one mode's lists are made anew; the other mode's condition rows keep what they held.
    if (isFilterMode(request)) {
        request.filterRows = emptyRows<FilterCondition>(request.cnt);
        request.orderRows = emptyRows<OrderItem>(request.cnto);
    } else {
        request.groupRows = emptyRows<GroupCondition>(request.cntg);
        request.aggregateRows = emptyRows<AggregateItem>(request.cnta);
        request.orderRows.clear();
    }
}

void decodeRequest(RequestContext& request) {
    if (Text hoff = lookupField("hoff")) request.hoff = parseInt(*hoff);

    // The field f marks a help pop-up. This path returns early, so q, target and the add buttons
    // play no part in it.
    if (Text target = lookupField("f")) {
        request.vw = decodeColumnField(request, "vw");
        if (lookupField("c")) request.helpColumn = decodeColumnField(request, "c");
        request.helpTarget = target;
        request.cnt = countField("cnt", request.cnt);
        rebuildConditionRows(request);
        decodeFilterRows(request, request.filterRows, request.cnt, "c", "x", "v");
        request.helpRequested = 1;
        // The pop-up counts within the query's area too.
        request.bbox = lookupField("bbox");
        // A bbox-crs has no meaning alone and is ignored without a bbox.
        request.bboxCrs = request.bbox ? lookupField("bbox-crs") : std::nullopt;
        return;
    }

    // The frameset's pages send a target or their cgi_url field; the single
    // page always sends GET, so a POST is the frameset's too.
    const Text method = cgiVariable("REQUEST_METHOD");
    if (lookupField("target") || lookupField("cgi_url") ||
        (method && equalsIgnoreCase(*method, "POST")))
        request.framesetRequest = 1;
    if (Text target = lookupField("target"); target && *target == "frames")
        request.framesRequested = 1;
    if (lookupField("gu")) request.gu = 1;
    if (lookupField("go")) request.go = 1;

    // Sets the starting counts that are handed to countField below. The mode must also be known
    // before rebuildConditionRows picks its lists.
    if (Text q = lookupField("q")) {
        request.q = q;
        if (*q == "aggregate") {
            request.cntg = 1;
            request.cnta = 1;
        } else {
            request.cnt = 1;
        }
    } else {
        request.cnt = 1;
    }

    // A reset returns before vw and the count fields are read, so it gets the starting counts and
    // no view from the form.
    if (lookupField("rst")) {
        request.rst = 1;
        rebuildConditionRows(request);
        return;
    }

    if (Text target = lookupField("target")) {
        if (*target == "results")
            request.targetResults = 1;
        else
            request.targetForm = 1;
    }

    request.vw = decodeColumnField(request, "vw");
    request.cnt = countField("cnt", request.cnt);
    request.cntg = countField("cntg", request.cntg);
    request.cnta = countField("cnta", request.cnta);
    request.cnto = countField("cnto", request.cnto);

    // The counts must be final before this, and the rows must exist before the add buttons append
    // to them; called later, it would wipe the added rows.
    rebuildConditionRows(request);

    // With cnt 2 the new row gets position 2 and cnt becomes 3, so the decoding loop below covers
    // it as well.
    if (lookupField("addf.x")) {
        FilterCondition row;
        row.position = request.cnt;
        request.filterRows.push_back(row);
        request.cnt += 1;
    }
    if (lookupField("addg.x")) {
        GroupCondition row;
        row.position = request.cntg;
        request.groupRows.push_back(row);
        request.cntg += 1;
    }
    if (lookupField("adda.x")) {
        AggregateItem row;
        row.position = request.cnta;
        request.aggregateRows.push_back(row);
        request.cnta += 1;
    }

    decodeFilterRows(request, request.filterRows, request.cnt, "c", "x", "v");
    decodeFilterRows(request, request.groupRows, request.cntg, "gc", "gx", "gv");
    for (int i = 0; i < request.cnta; ++i) {
        if (static_cast<size_t>(i) >= request.aggregateRows.size()) break;
        AggregateItem& row = request.aggregateRows[static_cast<size_t>(i)];
        if (lookupField(rowField("ac", i)))
            row.column = decodeColumnField(request, rowField("ac", i));
        if (Text fn = lookupField(rowField("af", i))) row.function = functionCode(*fn);
        if (Text op = lookupField(rowField("hc", i))) row.havingOp = operatorCode(*op);
        if (Text value = lookupField(rowField("hv", i))) row.havingValue = value;
    }
    if (Text fmt = lookupField("fmt")) request.fmt = fmt;
    if (Text select = lookupField("select")) request.select = select;
    decodeQueryParameters(request);
}

bool viewChangeRequested(const RequestContext& request) {
    Text cvw = lookupField("cvw");
    // Without a view, only a cvw field shows that the form was drawn for one.
    if (!request.vw) return cvw.has_value();
    if (!cvw || *cvw != *request.vw) return true;
    if (Text cqy = lookupField("cqy")) {
        // A missing q stands for filter mode: cqy=aggregate without q is a change, cqy=filter is
        // not.
        std::string mode = request.q ? *request.q : "filter";
        if (*cqy != mode) return true;
    }
    return false;
}

void detectViewChange(RequestContext& request) {
    if (viewChangeRequested(request)) {
        request.viewChanged = 1;
        // Only the counts are reset; the rows decodeRequest made stay in their lists.
        request.cnt = 1;
        request.cntg = 1;
        request.cnta = 1;
        request.cnto = 0;
    }
}

}  // namespace qp
