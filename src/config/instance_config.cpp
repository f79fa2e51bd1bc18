/*
 * Turns an XML file into settings by table lookup: kElements ties an element name to a Kind and a
 * member pointer, and the parser callbacks work from that table. onStart empties the text buffer,
 * the reader fills it, and onEnd finds the entry of the element that closed and converts its text
 * straight into the caller's InstanceSettings. readInstanceConfig opens the file, runs the parse
 * and then checks kRequired. Settings are stored as elements close, so a parse that fails midway
 * can leave some of them changed. Elements left out of the file keep whatever value the caller's
 * object came with.
 */
#include "config/instance_config.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/xml_reader.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/text.h"

namespace qp {
namespace {

using S = InstanceSettings;

// How an element's text becomes its setting.
enum class Kind { Text, Flag, Limit, Method, List };

// One row of the table. The kind decides which member pointer onEnd goes through, and it does so
// without a null test, so a row must set the pointer its kind uses: text for Text, number for
// Flag, Limit and Method, list for List.
struct Element {
    const char* name;
    Kind kind;
    Text S::*text = nullptr;
    int S::*number = nullptr;
    std::vector<std::string> S::*list = nullptr;
    int flagDefault = 0;
};

// This and the helpers below fill Element by position, so reordering its fields means changing
// them and the HttpRequestMethod row, which is written out by hand.
constexpr Element text(const char* name, Text S::*member) {
    return {name, Kind::Text, member};
}
// byDefault is the value for an element that is present but empty, not for one that is absent; an
// absent element never reaches onEnd and leaves the member alone.
constexpr Element flag(const char* name, int S::*member, int byDefault) {
    return {name, Kind::Flag, nullptr, member, nullptr, byDefault};
}
// Needs no default of its own, because onEnd turns an empty or too small limit into -1.
constexpr Element limit(const char* name, int S::*member) {
    return {name, Kind::Limit, nullptr, member};
}
constexpr Element list(const char* name, std::vector<std::string> S::*member) {
    return {name, Kind::List, nullptr, nullptr, member};
}

// A new setting needs a row here, and one in kRequired as well if the instance cannot do without
// it. Plain numbers such as MaxRequestSeconds and MmapSizeMB use the flag kind too, since it
// stores the parsed number unchanged and lets them choose what an empty element means.
const Element kElements[] = {
    flag("EnableTextXml", &S::EnableTextXml, 1),
    flag("FullBlobXml", &S::FullBlobXml, 0),
    flag("FullBlobCsv", &S::FullBlobCsv, 0),
    flag("FullMetainfo", &S::FullMetainfo, 0),
    flag("FullXmlColumnInfos", &S::FullXmlColumnInfos, 1),
    flag("TimestampsLocalTime", &S::TimestampsLocalTime, 1),
    flag("EscapeStoredText", &S::EscapeStoredText, 0),
    text("DBPath", &S::DBPath),
    {"HttpRequestMethod", Kind::Method, nullptr, &S::HttpRequestMethod},
    limit("MaxResultSetRows", &S::MaxResultSetRows),
    limit("MaxHelpResultSetRows", &S::MaxHelpResultSetRows),
    limit("MaxRowsPerHtmlPage", &S::MaxRowsPerHtmlPage),
    text("HtmlIncludeDir", &S::HtmlIncludeDir),
    text("TempDir", &S::TempDir),
    text("CgiUrl", &S::CgiUrl),
    text("IconHelpUrl", &S::IconHelpUrl),
    text("IconAddUrl", &S::IconAddUrl),
    text("IconFirstPage", &S::IconFirstPage),
    text("IconLastPage", &S::IconLastPage),
    text("IconPrevPage", &S::IconPrevPage),
    text("IconNextPage", &S::IconNextPage),
    text("CssStyleSheetUrl", &S::CssStyleSheetUrl),
    text("LabelDataTruncation", &S::LabelDataTruncation),
    text("LabelNotSelected", &S::LabelNotSelected),
    text("LabelInstance", &S::LabelInstance),
    text("LabelDataSource", &S::LabelDataSource),
    text("LabelQueryMode", &S::LabelQueryMode),
    text("LabelModeFilter", &S::LabelModeFilter),
    text("LabelModeAggregate", &S::LabelModeAggregate),
    text("LabelFilterBy", &S::LabelFilterBy),
    text("LabelAndFilterBy", &S::LabelAndFilterBy),
    text("LabelAnyValue", &S::LabelAnyValue),
    text("LabelEqual", &S::LabelEqual),
    text("LabelNotEqual", &S::LabelNotEqual),
    text("LabelGreater", &S::LabelGreater),
    text("LabelGreaterEqual", &S::LabelGreaterEqual),
    text("LabelLesser", &S::LabelLesser),
    text("LabelLesserEqual", &S::LabelLesserEqual),
    text("LabelLike", &S::LabelLike),
    text("LabelNotLike", &S::LabelNotLike),
    text("LabelStartsWith", &S::LabelStartsWith),
    text("LabelNotStartsWith", &S::LabelNotStartsWith),
    text("LabelEndsWith", &S::LabelEndsWith),
    text("LabelNotEndsWith", &S::LabelNotEndsWith),
    text("LabelIsNull", &S::LabelIsNull),
    text("LabelIsNotNull", &S::LabelIsNotNull),
    text("LabelOutputFormat", &S::LabelOutputFormat),
    text("LabelOutputHtml", &S::LabelOutputHtml),
    text("LabelOutputXml", &S::LabelOutputXml),
    text("LabelOutputXmlZip", &S::LabelOutputXmlZip),
    text("LabelOutputCsv", &S::LabelOutputCsv),
    text("LabelOutputCsvExcel", &S::LabelOutputCsvExcel),
    text("CsvExcelSeparator", &S::CsvExcelSeparator),
    text("CsvExcelDecimal", &S::CsvExcelDecimal),
    flag("CsvGisFiles", &S::CsvGisFiles, 0),
    flag("DeclaredColumnTypes", &S::DeclaredColumnTypes, 0),
    text("LabelOutputDbf", &S::LabelOutputDbf),
    text("LabelOutputShapefile", &S::LabelOutputShapefile),
    text("LabelOutputSpatialite", &S::LabelOutputSpatialite),
    text("LabelOutputGeoJson", &S::LabelOutputGeoJson),
    text("LabelOutputGeoPackage", &S::LabelOutputGeoPackage),
    text("LabelOutputMap", &S::LabelOutputMap),
    text("LabelButtonReset", &S::LabelButtonReset),
    text("LabelButtonGo", &S::LabelButtonGo),
    text("LabelButtonGetUrl", &S::LabelButtonGetUrl),
    text("LabelOrderBy", &S::LabelOrderBy),
    text("LabelGroupBy", &S::LabelGroupBy),
    text("LabelAndGroupBy", &S::LabelAndGroupBy),
    text("LabelAggregate", &S::LabelAggregate),
    text("LabelAndAggregate", &S::LabelAndAggregate),
    text("LabelFunctionNone", &S::LabelFunctionNone),
    text("LabelFunctionSum", &S::LabelFunctionSum),
    text("LabelFunctionAvg", &S::LabelFunctionAvg),
    text("LabelFunctionCount", &S::LabelFunctionCount),
    text("LabelFunctionMin", &S::LabelFunctionMin),
    text("LabelFunctionMax", &S::LabelFunctionMax),
    text("LabelHelpPanelHeader", &S::LabelHelpPanelHeader),
    text("LabelHelpPanelTruncation", &S::LabelHelpPanelTruncation),
    list("HiddenView", &S::HiddenView),
    text("ExtraDataDir", &S::ExtraDataDir),
    flag("ExtraDataSubdirs", &S::ExtraDataSubdirs, 0),
    list("ExtraDataFile", &S::ExtraDataFile),
    text("LeafletUrl", &S::LeafletUrl),
    text("MapTileUrl", &S::MapTileUrl),
    text("MapAttribution", &S::MapAttribution),
    limit("MaxMapFeatures", &S::MaxMapFeatures),
    flag("MaxRequestSeconds", &S::MaxRequestSeconds, 0),
    flag("MmapSizeMB", &S::MmapSizeMB, -1),
    flag("PackedSpatialIndex", &S::PackedSpatialIndex, 0),
    text("LabelRequestTooLong", &S::LabelRequestTooLong),
    text("LabelDatabaseBusy", &S::LabelDatabaseBusy),
    text("LabelQueryFailed", &S::LabelQueryFailed),
    text("LabelValueTooLong", &S::LabelValueTooLong),
    flag("OgcApi", &S::OgcApi, 0),
    limit("OgcApiDefaultLimit", &S::OgcApiDefaultLimit),
    limit("OgcApiMaxLimit", &S::OgcApiMaxLimit),
    text("Language", &S::Language),
    text("PageStyleSheetUrl", &S::PageStyleSheetUrl),
    text("PageScriptUrl", &S::PageScriptUrl),
    text("LabelPageHeading", &S::LabelPageHeading),
    text("LabelWhere", &S::LabelWhere),
    text("LabelAnd", &S::LabelAnd),
    text("LabelQueryForm", &S::LabelQueryForm),
    text("LabelResults", &S::LabelResults),
    text("LabelRowCount", &S::LabelRowCount),
    text("LabelRowsRange", &S::LabelRowsRange),
    text("LabelRowsCapped", &S::LabelRowsCapped),
    text("LabelPage", &S::LabelPage),
    text("LabelFirstPage", &S::LabelFirstPage),
    text("LabelPreviousPage", &S::LabelPreviousPage),
    text("LabelNextPage", &S::LabelNextPage),
    text("LabelLastPage", &S::LabelLastPage),
    text("LabelNoRows", &S::LabelNoRows),
    text("LabelNoRowsAtAll", &S::LabelNoRowsAtAll),
    text("LabelNotANumber", &S::LabelNotANumber),
    text("LabelNoSuchView", &S::LabelNoSuchView),
    text("LabelNoSuchColumn", &S::LabelNoSuchColumn),
    text("LabelTryAgain", &S::LabelTryAgain),
    text("LabelDownloads", &S::LabelDownloads),
    text("LabelPreparing", &S::LabelPreparing),
    text("LabelReceived", &S::LabelReceived),
    text("LabelColumns", &S::LabelColumns),
    text("LabelDescending", &S::LabelDescending),
    text("LabelUpdateForm", &S::LabelUpdateForm),
    text("LabelAddCondition", &S::LabelAddCondition),
    text("LabelShowValues", &S::LabelShowValues),
    text("LabelFilterValues", &S::LabelFilterValues),
    text("LabelClose", &S::LabelClose),
    text("LabelNullValue", &S::LabelNullValue),
    text("LabelFeaturesShown", &S::LabelFeaturesShown),
    text("LabelFramesLayout", &S::LabelFramesLayout),
    text("LabelValue", &S::LabelValue),
    text("LabelOperator", &S::LabelOperator),
    text("LabelColumn", &S::LabelColumn),
    text("LabelArea", &S::LabelArea),
    text("LabelAreaBox", &S::LabelAreaBox),
    text("LabelInArea", &S::LabelInArea),
    text("LabelAnyArea", &S::LabelAnyArea),
    text("LabelShowThisArea", &S::LabelShowThisArea),
};

// Holds a Text member pointer, so only text settings can be made mandatory this way; numbers and
// lists have no unset state that the check could see.
struct Required {
    Text S::*member;
    const char* reportedAs;  // the element name as its message spells it
};

// The required settings in the order they are checked and reported.
const Required kRequired[] = {
    {&S::DBPath, "DBPath"},
    {&S::HtmlIncludeDir, "HtmlIncludeDir"},
    {&S::TempDir, "TempDir"},
    {&S::CgiUrl, "CgiUrl"},
    {&S::IconHelpUrl, "IconHelpUrl"},
    {&S::IconAddUrl, "IconAddUrl"},
    {&S::IconFirstPage, "IconFirstPage"},
    {&S::IconLastPage, "IconLastPage"},
    {&S::IconPrevPage, "IconPrevPage"},
    {&S::IconNextPage, "IconNextPage"},
    {&S::CssStyleSheetUrl, "CssStyleSheetUrl"},
    {&S::LabelNotSelected, "LabelNotSelected"},
    {&S::LabelInstance, "LabelInstance"},
    {&S::LabelDataSource, "LabelDataSource"},
    {&S::LabelQueryMode, "LabelQueryMode"},
    {&S::LabelFilterBy, "LabelFilterBy"},
    {&S::LabelAndFilterBy, "LabelAndFilterBy"},
    {&S::LabelOrderBy, "LabelOrderBy"},
    {&S::LabelGroupBy, "LabelGroupBy"},
    {&S::LabelAndGroupBy, "LabelAndGrouprBy"},
    {&S::LabelAggregate, "LabelAggregate"},
    {&S::LabelAndAggregate, "LabelAndAggregate"},
    {&S::LabelEqual, "LabelEqual"},
    {&S::LabelNotEqual, "LabelNotEqual"},
    {&S::LabelGreater, "LabelGreater"},
    {&S::LabelGreaterEqual, "LabelGreaterEqual"},
    {&S::LabelLesser, "LabelLesser"},
    {&S::LabelLesserEqual, "LabelLesserEqual"},
    {&S::LabelLike, "LabelLike"},
    {&S::LabelNotLike, "LabelNotLike"},
    {&S::LabelStartsWith, "LabelStartsWith"},
    {&S::LabelNotStartsWith, "LabelNotStartsWith"},
    {&S::LabelEndsWith, "LabelEndsWith"},
    {&S::LabelNotEndsWith, "LabelNotEndsWith"},
    {&S::LabelIsNull, "LabelIsNull"},
    {&S::LabelIsNotNull, "LabelIsNotNull"},
    {&S::LabelOutputFormat, "LabelOutputFormat"},
    {&S::LabelOutputHtml, "LabelOutputHtml"},
    {&S::LabelButtonReset, "LabelButtonReset"},
    {&S::LabelButtonGo, "LabelButtonGo"},
    {&S::LabelButtonGetUrl, "LabelButtonGetUrl"},
    {&S::LabelFunctionNone, "LabelFunctionNone"},
    {&S::LabelFunctionSum, "LabelFunctionSum"},
    {&S::LabelFunctionAvg, "LabelFunctionAvg"},
    {&S::LabelFunctionCount, "LabelFunctionCount"},
    {&S::LabelFunctionMin, "LabelFunctionMin"},
    {&S::LabelFunctionMax, "LabelFunctionMax"},
    {&S::LabelHelpPanelHeader, "LabelHelpPanelHeader"},
    {&S::LabelHelpPanelTruncation, "LabelHelpPanelTruncation"},
};

// Only the length goes back to zero; the buffer and its grown capacity are reused for the next
// element. Dropping the text here also keeps the line breaks and indentation between two elements
// out of the second one's value.
void XMLCALL onStart(void* userData, const XML_Char*, const XML_Char**) {
    readingOf(userData).text.length = 0;
}

// Runs once for each closing tag and looks only at the element's name, not at its parent or depth.
// A name without a row falls out of the loop and is ignored without a message.
void XMLCALL onEnd(void* userData, const XML_Char* name) {
    ConfigReading& reading = readingOf(userData);
    // The target travels through the parser as an untyped pointer, so this cast must match the
    // type of the object that readInstanceConfig hands to readConfigXml.
    S& settings = *static_cast<S*>(reading.target);
    for (const Element& element : kElements) {
        // The match is exact, letter case included: "dbpath" does not set DBPath.
        if (std::strcmp(name, element.name) != 0) continue;
        Text value;
        // An element without text leaves value unset instead of holding an empty string; the cases
        // below rely on this to tell "empty" from "given".
        if (reading.text.length > 0) value = reading.text.text();
        switch (element.kind) {
            case Kind::Text:
                // Assigned even when value is unset, so an empty element clears an earlier text,
                // and of repeated elements the last one counts.
                settings.*element.text = value;
                break;
            case Kind::Flag:
                // No clamping to 0 or 1: "256" in MmapSizeMB is stored as 256, while an empty
                // MmapSizeMB gives its default of -1.
                settings.*element.number = value ? parseInt(*value) : element.flagDefault;
                break;
            case Kind::Limit: {
                int limit = value ? parseInt(*value) : -1;
                // Whatever is below 1 is folded into the single value -1, so users of a limit have
                // one "not positive" case to test: 500 stays 500, while 0, -7 and an empty element
                // all become -1.
                settings.*element.number = limit < 1 ? -1 : limit;
                break;
            }
            case Kind::Method:
                // The conditional applies to the whole && expression: 1 for "POST" in any letter
                // case, 0 for any other text and for an empty element.
                settings.*element.number = value && equalsIgnoreCase(*value, "POST") ? 1 : 0;
                break;
            case Kind::List:
                // Repeated elements add up in file order, unlike the other kinds, where the last
                // one replaces the earlier ones. Empty elements add nothing, so the list never
                // receives an empty name from here.
                if (value) (settings.*element.list).push_back(*value);
                break;
        }
        // The first row with the name ends the search, so a second row for the same name would
        // have no effect.
        return;
    }
}

}  // namespace

// Does not reset settings first. Reading a second file into the same object would append to its
// lists and keep the values that the second file does not mention, so a fresh object is needed for
// each instance.
int readInstanceConfig(const std::string& path, InstanceSettings& settings, long long maxText) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportError("queryPumpInstance: cannot open %s\n", path.c_str());
        return 0;
    }
    int parsed = readConfigXml(file.get(), &settings, "queryPumpInstance", onStart, onEnd, maxText);
    file.reset();
    // Stops before the required check, as a file that was read only in part would also be reported
    // for elements that come after the point of failure.
    if (!parsed) return 0;

    // Cleared by the first missing setting but never set again, while the loop goes on, so a
    // single run names all the missing elements.
    int complete = 1;
    for (const Required& required : kRequired) {
        // Tests the member and not the file: an element that is present but empty fails like an
        // absent one, and a text the object already held before the read passes.
        if (!(settings.*required.member)) {
            reportError("queryPump: invalid/missing <%s> !!\n", required.reportedAs);
            complete = 0;
        }
    }
    return complete;
}

}  // namespace qp
