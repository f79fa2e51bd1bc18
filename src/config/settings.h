// The configuration records: the main configuration's instance list and log
// settings, and every setting and label of one instance, each named by the
// XML element that sets it.
#pragma once

#include <string>
#include <vector>

#include "support/text.h"

namespace qp {

struct InstanceEntry {
    std::string name;
    std::string title;
    std::string configPath;
};

struct MainConfig {
    Text LogFileDirPath;
    int LogRotationCriterion = 0;    // 1 monthly, 0 daily
    int LogInsulationCriterion = 1;  // 1 one log per instance, 0 one log for all
    int EnableMultiInstances = 0;
    int SecurityHeaders = 0;  // answers carry charset, nosniff, frame and cache policies
    // PageLayout: 0 the frameset (the default), 1 "single": one page whose
    // address is the query, form and results in one document.
    int PageLayout = 0;
    std::vector<InstanceEntry> instances;
};

struct InstanceSettings {
    int EnableTextXml = 1;
    int FullBlobXml = 0;
    int FullBlobCsv = 0;   // CSV: geometries as WKT, other BLOBs as hexadecimal
    int FullMetainfo = 0;  // the metainfo adds rows, CRS, field names, values changed
    int FullXmlColumnInfos = 1;
    int TimestampsLocalTime = 1;
    int EscapeStoredText = 0;  // pages escape stored texts; links only to safe addresses
    Text DBPath;
    int HttpRequestMethod = 0;  // 0 GET, 1 POST
    int MaxResultSetRows = -1;
    int MaxHelpResultSetRows = -1;
    int MaxRowsPerHtmlPage = -1;
    Text HtmlIncludeDir;
    Text TempDir;
    Text CgiUrl;
    Text IconHelpUrl;
    Text IconAddUrl;
    Text IconFirstPage;
    Text IconLastPage;
    Text IconPrevPage;
    Text IconNextPage;
    Text CssStyleSheetUrl;
    Text LabelDataTruncation;
    Text LabelNotSelected;
    Text LabelInstance;
    Text LabelDataSource;
    Text LabelQueryMode;
    Text LabelModeFilter;
    Text LabelModeAggregate;
    Text LabelFilterBy;
    Text LabelAndFilterBy;
    Text LabelAnyValue;
    Text LabelEqual;
    Text LabelNotEqual;
    Text LabelGreater;
    Text LabelGreaterEqual;
    Text LabelLesser;
    Text LabelLesserEqual;
    Text LabelLike;
    Text LabelNotLike;
    Text LabelStartsWith;
    Text LabelNotStartsWith;
    Text LabelEndsWith;
    Text LabelNotEndsWith;
    Text LabelIsNull;
    Text LabelIsNotNull;
    Text LabelOutputFormat;
    Text LabelOutputHtml;
    Text LabelOutputXml;
    Text LabelOutputXmlZip;
    Text LabelOutputCsv;
    Text LabelOutputCsvExcel;     // offers fmt=csvx, the CSV for spreadsheets
    Text CsvExcelSeparator;       // its separator; ";" when unset
    Text CsvExcelDecimal;         // its decimal mark for reals; unset: "." and 18 decimals
    int CsvGisFiles = 0;          // the CSV zip also holds <name>.csvt and <name>.prj
    int DeclaredColumnTypes = 0;  // DATE, DATETIME, BOOLEAN columns kept in GeoPackage/SpatiaLite
    Text LabelOutputDbf;
    Text LabelOutputShapefile;
    Text LabelOutputSpatialite;
    Text LabelOutputGeoJson;
    Text LabelOutputGeoPackage;
    Text LabelOutputMap;
    Text LabelButtonReset;
    Text LabelButtonGo;
    Text LabelButtonGetUrl;
    Text LabelOrderBy;
    Text LabelGroupBy;
    Text LabelAndGroupBy;
    Text LabelAggregate;
    Text LabelAndAggregate;
    Text LabelFunctionNone;
    Text LabelFunctionSum;
    Text LabelFunctionAvg;
    Text LabelFunctionCount;
    Text LabelFunctionMin;
    Text LabelFunctionMax;
    Text LabelHelpPanelHeader;
    Text LabelHelpPanelTruncation;
    std::vector<std::string> HiddenView;
    Text ExtraDataDir;
    int ExtraDataSubdirs = 0;
    std::vector<std::string> ExtraDataFile;
    // The map of the results: Leaflet's web directory (required for the
    // map), the base map's tile URL and attribution, and the feature cap
    // (-1: the default, 5000).
    Text LeafletUrl;
    Text MapTileUrl;
    Text MapAttribution;
    int MaxMapFeatures = -1;
    // The request's time limit in seconds; 0: none.
    int MaxRequestSeconds = 0;
    // Memory-mapped reads of the database, in MiB: 0 none, not set (-1) sized
    // to the machine (support/mapped_reads.h).
    int MmapSizeMB = -1;
    // Non-zero: the SpatiaLite download's spatial index is written as a
    // packed tree instead of row by row.
    int PackedSpatialIndex = 0;
    // Why an answer failed, as the user is told (English texts when unset).
    Text LabelRequestTooLong;
    Text LabelDatabaseBusy;
    Text LabelQueryFailed;
    Text LabelValueTooLong;  // a condition value longer than LIKE compares
    // The OGC API - Features service of the instance's spatial views
    // (non-zero: served under the program's URL, /ogcapi/<instance>/), its
    // items page size when a request gives no limit (-1: 10) and the
    // largest it grants (-1: 1000).
    int OgcApi = 0;
    int OgcApiDefaultLimit = -1;
    int OgcApiMaxLimit = -1;

    // The single page: the language of its texts ("en" when unset), its style
    // sheet and script (beside CssStyleSheetUrl when unset), and its words,
    // each English when its label is unset (pages/page_words.h).
    Text Language;
    Text PageStyleSheetUrl;
    Text PageScriptUrl;
    Text LabelPageHeading;
    Text LabelWhere;
    Text LabelAnd;
    Text LabelQueryForm;
    Text LabelResults;
    Text LabelRowCount;
    Text LabelRowsRange;
    Text LabelRowsCapped;
    Text LabelPage;
    Text LabelFirstPage;
    Text LabelPreviousPage;
    Text LabelNextPage;
    Text LabelLastPage;
    Text LabelNoRows;
    Text LabelNoRowsAtAll;
    Text LabelNotANumber;
    Text LabelNoSuchView;
    Text LabelNoSuchColumn;
    Text LabelTryAgain;
    Text LabelDownloads;
    Text LabelPreparing;
    Text LabelReceived;
    Text LabelColumns;
    Text LabelDescending;
    Text LabelUpdateForm;
    Text LabelAddCondition;
    Text LabelShowValues;
    Text LabelFilterValues;
    Text LabelClose;
    Text LabelNullValue;
    Text LabelFeaturesShown;
    Text LabelFramesLayout;
    Text LabelValue;
    Text LabelOperator;
    Text LabelColumn;
    // The query by area: the row's legend (the frameset's row text too), its
    // field's name, the area in the heading's words, and the buttons that
    // clear the area or set it to the map's view.
    Text LabelArea;
    Text LabelAreaBox;
    Text LabelInArea;
    Text LabelAnyArea;
    Text LabelShowThisArea;
};

}  // namespace qp
