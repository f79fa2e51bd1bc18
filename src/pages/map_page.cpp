/*
 * Writes a page that holds the frame of a map but no features; its script fetches those with a
 * second request after loading. The C++ side counts the result rows for the truncation notice,
 * then prints the qpMap object with the data URL, tile settings and failure text that kMapScript
 * reads. The script runs as soon as the browser meets it, so the Leaflet library, the qp_map and
 * qp_map_status elements and qpMap must all come before it.
 */
#include "pages/map_page.h"

#include <string>

#include "cgi/output.h"
#include "config/offers.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"
#include "query/query_sql.h"
#include "query/row_count.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// The page's script. It fetches the features, draws each in its own type
// (points as circles), fits the map to them and opens a pop-up of the
// row's values on a click. The pop-up is built from DOM text nodes, so no
// stored text can become markup, and shows every integer as stored.
constexpr const char* kMapScript = R"JS(
(function () {
  var map = L.map('qp_map', {preferCanvas: false});
  if (qpMap.tileUrl)
    L.tileLayer(qpMap.tileUrl, {attribution: qpMap.attribution, maxZoom: 19}).addTo(map);
  else
    map.attributionControl.setPrefix('');
  map.setView([0, 0], 1);
  function popup(properties) {
    var table = document.createElement('table');
    table.className = 'map_popup';
    for (var name in properties) {
      var row = table.insertRow(-1);
      var head = document.createElement('th');
      head.textContent = name;
      row.appendChild(head);
      var value = properties[name];
      row.insertCell(-1).textContent = value === null ? 'NULL' : String(value);
    }
    return table;
  }
  // JSON.parse rounds integers beyond 2^53 to the nearest double; such an
  // integer (a value of the data, never a coordinate) is read as its text.
  function parseKeepingIntegers(text) {
    var token = /"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|[^"\d-]+|[\s\S]/g;
    var parts = [], match;
    while ((match = token.exec(text)) !== null) {
      var t = match[0];
      if (/^-?\d{16,}$/.test(t) && !Number.isSafeInteger(Number(t))) t = '"' + t + '"';
      parts.push(t);
    }
    return JSON.parse(parts.join(''));
  }
  var status = document.getElementById('qp_map_status');
  var request = new XMLHttpRequest();
  request.open('GET', qpMap.dataUrl);
  request.responseType = 'text';
  request.onload = function () {
    var data = null;
    try {
      if (request.status === 200) data = parseKeepingIntegers(request.responseText);
    } catch (e) {
      data = null;
    }
    if (!data) {
      status.textContent = qpMap.failed;
      return;
    }
    var layer = L.geoJSON(data, {
      pointToLayer: function (feature, at) {
        return L.circleMarker(at, {radius: 7, weight: 2});
      },
      onEachFeature: function (feature, shape) {
        shape.bindPopup(function () { return popup(feature.properties); },
                        {minWidth: 280, maxWidth: 340, maxHeight: 320});
      }
    }).addTo(map);
    qpMap.layer = layer;  // for scripts that look at the drawn features
    var bounds = layer.getBounds();
    if (bounds.isValid()) map.fitBounds(bounds, {padding: [20, 20], maxZoom: 17});
    status.textContent = '';
    document.body.setAttribute('data-map-ready', String(layer.getLayers().length));
  };
  request.onerror = function () { status.textContent = qpMap.failed; };
  request.send();
})();
)JS";

// The body is a full-height flex column: the bar keeps its natural height and the map takes what
// is left. Without the 100% height on html and body there would be nothing left to share out, and
// the map would shrink to its 240px minimum.
constexpr const char* kMapStyle =
    "html, body { height: 100%; margin: 0; }\n"
    "body { display: flex; flex-direction: column; }\n"
    ".map_bar { padding: 4px 8px; flex: none; }\n"
    ".map_bar h1 { font-size: 1em; margin: 2px 0; }\n"
    ".map_bar p { margin: 2px 0; }\n"
    "#qp_map { flex: 1 1 auto; min-height: 240px; }\n"
    ".map_popup th { text-align: left; padding-right: 6px; vertical-align: top; }\n"
    ".map_popup { min-width: 280px; }\n"
    ".map_popup td { overflow-wrap: anywhere; }\n";

}  // namespace

void writeMapPage(RequestContext& request) {
    const InstanceSettings& s = request.settings;
    // Used as a prefix: a setting of "/lib/leaflet" makes the page load /lib/leaflet/leaflet.css
    // and /lib/leaflet/leaflet.js.
    const std::string leaflet = s.LeafletUrl.value_or("");
    // The head is left open for the Leaflet links and the style block; writeBodyStart closes it
    // further down.
    writePageHead({.title = "queryPump map", .styleSheet = &s.CssStyleSheetUrl, .viewport = true});
    outRaw("<link rel=\"stylesheet\" type=\"text/css\" href=\"");
    outHtml(leaflet);
    outRaw("/leaflet.css\">\n<style>\n");
    outRaw(kMapStyle);
    outRaw("</style>\n<script src=\"");
    outHtml(leaflet);
    outRaw("/leaflet.js\"></script>\n");
    writeBodyStart();
    // This div stays open across the query below, so both the early return and the normal path
    // have to close it.
    outRaw("<div class=\"map_bar\">\n");
    outRaw("<h1>[");
    outRaw(currentTimestamp(request));
    outRaw("]&nbsp;&nbsp;dataset: ");
    outHtml(request.vw.value_or(""));
    outRaw("</h1>\n");

    // The statement serves only to learn whether the query can be prepared and how many rows it
    // gives; no row is written into this page.
    Statement statement = prepareRequestQuery(request);
    if (!statement) {
        outRaw("</div>\n");
        writePageEnd();
        return;
    }
    // A count that failed (the administrator told why) shows no cut.
    const long long total = countResultRows(statement.get(), 0).value_or(RowCount{}).rows;
    // Released once counted, since the rest of the page needs only the number.
    statement.reset();
    const long long cap = mapFeatureCap(s);
    // With a cap of 5000, a total of 7200 prints "5000 of 7200 features shown", while a total of
    // exactly 5000 prints no notice.
    if (total > cap) {
        // The label is optional, but the line with the two numbers appears for every cut result.
        if (labelSet(s.LabelDataTruncation)) {
            outRaw("<h1>");
            outRaw(*s.LabelDataTruncation);
            outRaw("</h1>\n");
        }
        outFormat("<p class=\"map_count\">%lld of %lld features shown</p>\n", cap, total);
    }
    outRaw("<p class=\"map_links\"><a id=\"qp_table_link\" href=\"");
    outOptional(s.CgiUrl);
    // This URL stands in an HTML attribute, so it is built with "&amp;" separators, which the
    // browser turns back into "&" when the link is followed.
    outRaw(buildQueryUrlInFormat(request, true, "html"));
    outRaw(framesetLinkMarker(request.mainConfig));
    outRaw("\">");
    outOptional(s.LabelOutputHtml);
    // The dots stand until the script empties the span after drawing, or replaces them with the
    // failure text.
    outRaw("</a> <span id=\"qp_map_status\">...</span></p>\n</div>\n");
    outRaw("<div id=\"qp_map\"></div>\n<script>\nvar qpMap = {dataUrl: '");
    // Entities are not decoded inside a script element, so this URL is built without "&amp;"
    // separators and is escaped as a JavaScript string instead.
    outJs(s.CgiUrl.value_or("") + buildQueryUrlInFormat(request, false, "mapdata"));
    outRaw("', tileUrl: '");
    // An unset tile address becomes an empty string, which the script takes as false: it then adds
    // no background layer and clears the attribution prefix.
    outJs(s.MapTileUrl.value_or(""));
    outRaw("', attribution: '");
    outJs(s.MapAttribution.value_or(""));
    outRaw("', failed: 'The features could not be loaded.'};\n");
    // Follows in the same script element as qpMap, which is already assigned when the function
    // runs.
    outRaw(kMapScript);
    outRaw("</script>\n");
    writePageEnd();
}

}  // namespace qp
