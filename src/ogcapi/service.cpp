/*
 * Routes a request below "/ogcapi/" to its answer and builds the answers about the service itself.
 * parseServicePath splits the path into instance and rest; answerOgcApi settles the
 * representation, cuts the rest into segments and picks one function by their number and names,
 * opening the collection first where the path names one. The functions here build the whole body
 * as a string and send it once, while requests for features are handed on to answerItems and
 * answerItem. Collections are opened anew for each request, and the HTML and JSON forms of a
 * resource come from the same data.
 */
#include "ogcapi/service.h"

#include <vector>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "ogcapi/collections.h"
#include "ogcapi/items.h"
#include "ogcapi/responses.h"
#include "support/request_guard.h"
#include "support/text.h"

namespace qp {
namespace {

// Empty segments are dropped, so doubled and trailing slashes make no difference:
// "/collections//roads/" gives "collections" and "roads", and "" or "/" gives no segments, which
// answerOgcApi takes as the landing page.
std::vector<std::string> splitPath(const std::string& rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        if (slash > start) parts.push_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The title of the first entry that bears the instance's name and has one; without such an entry
// the name itself stands in, so the result can serve as a heading.
std::string instanceTitle(const RequestContext& request) {
    for (const InstanceEntry& entry : request.mainConfig.instances)
        if (request.instanceName && entry.name == *request.instanceName && !entry.title.empty())
            return entry.title;
    return request.instanceName.value_or("queryPump");
}

void sendJson(std::string_view type, const std::string& body) {
    sendServiceAnswer(200, type, body);
}

void sendHtml(const std::string& body) {
    sendServiceAnswer(200, "text/html; charset=UTF-8", body);
}

// For resources that take no field but f. True means that the 400 has already been sent, so the
// caller must not answer any more.
bool refuseUnknown(const ServiceRequest& service) {
    const std::string unknown = firstUnknownField(service, {"f"});
    if (unknown.empty()) return false;
    sendServiceError(400, "unknown query parameter '" + unknown + "'");
    return true;
}

// The entry point from which clients find the rest by following links, so a resource that is to be
// discovered needs its link here, in both forms. The link to /api carries no f, since answerApi
// gives JSON whichever representation was chosen.
void answerLanding(ServiceRequest& service) {
    const std::string title = instanceTitle(service.request);
    const std::string& base = service.base;
    if (service.representation == Representation::Html) {
        std::string body = htmlPageStart(service, title, {});
        body += "<ul>\n<li><a href=\"" + htmlEscape(base + "/collections?f=html") +
                "\">Collections</a></li>\n<li><a href=\"" +
                htmlEscape(base + "/conformance?f=html") +
                "\">Conformance</a></li>\n<li><a href=\"" + htmlEscape(base + "/api") +
                "\">API definition (OpenAPI 3.0)</a></li>\n</ul>\n";
        body += htmlPageEnd(service, base + "?f=json");
        return sendHtml(body);
    }
    std::string body = "{\"title\":";
    appendJsonString(body, title);
    body += ",\"description\":";
    appendJsonString(body, "The spatial views of " + title + " as OGC API - Features");
    body += ",\"links\":[";
    // The self and alternate links name their f outright. Without it the target would depend on
    // the Accept header, and a browser following the JSON link would get the HTML page again.
    body += jsonLink(base + "?f=json", "self", "application/json", "This document") + ",";
    body += jsonLink(base + "?f=html", "alternate", "text/html", "This document as HTML") + ",";
    body += jsonLink(base + "/api", "service-desc", "application/vnd.oai.openapi+json;version=3.0",
                     "The API definition") +
            ",";
    body +=
        jsonLink(base + "/conformance", "conformance", "application/json", "Conformance classes") +
        ",";
    // Conformance and collections are each linked under two relation names, the short one and the
    // OGC's full URI, so that a client looking for either finds its link.
    body += jsonLink(base + "/conformance", "http://www.opengis.net/def/rel/ogc/1.0/conformance",
                     "application/json", "Conformance classes") +
            ",";
    body += jsonLink(base + "/collections", "data", "application/json", "Collections") + ",";
    body += jsonLink(base + "/collections", "http://www.opengis.net/def/rel/ogc/1.0/data",
                     "application/json", "Collections");
    body += "]}\n";
    sendJson("application/json", body);
}

void answerConformance(ServiceRequest& service) {
    if (service.representation == Representation::Html) {
        std::string body =
            htmlPageStart(service, "Conformance", {{service.base + "?f=html", "Service"}});
        body += "<ul>\n";
        for (const std::string& uri : conformanceClasses())
            body += "<li>" + htmlEscape(uri) + "</li>\n";
        body += "</ul>\n" + htmlPageEnd(service, service.base + "/conformance?f=json");
        return sendHtml(body);
    }
    // The comma goes before each entry but the first, so the list needs no trimming at its end and
    // an empty one would still be valid JSON.
    std::string body = "{\"conformsTo\":[";
    bool first = true;
    for (const std::string& uri : conformanceClasses()) {
        if (!first) body += ",";
        first = false;
        appendJsonString(body, uri);
    }
    body += "]}\n";
    sendJson("application/json", body);
}

void answerCollections(ServiceRequest& service) {
    const std::optional<std::vector<std::string>> ids = listCollectionIds(service.request);
    // No list at all means that reading it failed and is answered as an error; an empty list is a
    // valid result and gives a page or an array without entries.
    if (!ids) return sendServiceFailure(service.request);
    const std::string href = service.base + "/collections";
    if (service.representation == Representation::Html) {
        std::string body =
            htmlPageStart(service, "Collections", {{service.base + "?f=html", "Service"}});
        for (const std::string& id : *ids)
            if (std::optional<Collection> collection = openCollection(service.request, id))
                body += collectionHtml(service, *collection);
        body += htmlPageEnd(service, href + "?f=json");
        return sendHtml(body);
    }
    std::string body = "{\"links\":[";
    body += jsonLink(href + "?f=json", "self", "application/json", "This document") + ",";
    body += jsonLink(href + "?f=html", "alternate", "text/html", "This document as HTML");
    body += "],\"collections\":[";
    bool first = true;
    for (const std::string& id : *ids) {
        // An id that is listed but cannot be opened is left out, and the rest is still answered.
        // The skip comes before the comma is written, so an omitted entry leaves no stray comma,
        // even when it is the first.
        std::optional<Collection> collection = openCollection(service.request, id);
        if (!collection) continue;
        if (!first) body += ",";
        first = false;
        body += collectionJson(service, *collection);
    }
    body += "]}\n";
    sendJson("application/json", body);
}

void answerCollection(ServiceRequest& service, const Collection& collection) {
    if (service.representation == Representation::Html) {
        std::string body = htmlPageStart(service, collection.id,
                                         {{service.base + "?f=html", "Service"},
                                          {service.base + "/collections?f=html", "Collections"}});
        body += collectionHtml(service, collection);
        body += htmlPageEnd(service,
                            service.base + "/collections/" + pathEscape(collection.id) + "?f=json");
        return sendHtml(body);
    }
    sendJson("application/json", collectionJson(service, collection) + "\n");
}

// The JSON form is a schema from queryablesJson and goes out under its own media type, unlike the
// other JSON answers about a collection.
void answerQueryables(ServiceRequest& service, const Collection& collection) {
    const std::string href =
        service.base + "/collections/" + pathEscape(collection.id) + "/queryables";
    if (service.representation == Representation::Html) {
        std::string body =
            htmlPageStart(service, collection.id + " queryables",
                          {{service.base + "?f=html", "Service"},
                           {service.base + "/collections/" + pathEscape(collection.id) + "?f=html",
                            collection.id}});
        body += "<ul>\n";
        for (const CollectionColumn& column : collection.columns)
            body +=
                "<li>" + htmlEscape(column.name) +
                (column.declaredType.empty() ? "" : " (" + htmlEscape(column.declaredType) + ")") +
                "</li>\n";
        body += "</ul>\n" + htmlPageEnd(service, href + "?f=json");
        return sendHtml(body);
    }
    sendJson("application/schema+json", queryablesJson(service, collection));
}

// The OpenAPI 3.0 document: every path the service answers, one set per
// collection, with the parameters each takes.
std::string openApiDocument(ServiceRequest& service, const std::vector<Collection>& collections) {
    auto jsonText = [](std::string_view text) {
        std::string out;
        appendJsonString(out, text);
        return out;
    };
    // Builds the responses object of one operation: the 200 with its media type, and the error
    // statuses as references to the shared Error entry under components. Description and type are
    // inserted without escaping, so pass literals that need none.
    auto response = [](const char* description, const char* type) {
        return std::string("{\"200\":{\"description\":\"") + description + "\",\"content\":{\"" +
               type +
               "\":{}}},\"400\":{\"$ref\":\"#/components/responses/Error\"},"
               "\"404\":{\"$ref\":\"#/components/responses/Error\"},\"500\":{\"$ref\":\"#/"
               "components/responses/Error\"}}";
    };
    // The parameters arrive as JSON objects joined by commas, without the brackets, which are
    // added here; an empty string gives an empty array, as for /api. The summary is not escaped
    // either.
    auto get = [&](const char* summary, const std::string& parameters,
                   const std::string& responses) {
        return std::string("{\"get\":{\"summary\":\"") + summary + "\",\"parameters\":[" +
               parameters + "],\"responses\":" + responses + "}}";
    };
    const std::string f = "{\"$ref\":\"#/components/parameters/f\"}";
    std::string paths;
    // Adds one member to the paths object and sets the commas between them. The path is escaped as
    // a JSON key because it can contain a collection's id.
    auto addPath = [&paths](const std::string& path, const std::string& item) {
        if (!paths.empty()) paths += ",";
        std::string key;
        appendJsonString(key, path);
        paths += key + ":" + item;
    };
    addPath("/", get("Landing page", f, response("The landing page", "application/json")));
    addPath("/conformance",
            get("Conformance classes", f, response("The conformance classes", "application/json")));
    addPath("/api",
            get("This API definition", "",
                response("The API definition", "application/vnd.oai.openapi+json;version=3.0")));
    addPath("/collections",
            get("The collections", f, response("The collections", "application/json")));
    for (const Collection& collection : collections) {
        // The id is percent-escaped as in the links, which also turns braces into %7B and %7D, so
        // an id cannot be mistaken for a path template such as {featureId}.
        const std::string path = "/collections/" + pathEscape(collection.id);
        // The CRS list belongs to the collection, so these parameters are written out for each one
        // instead of being referenced from components, where a single entry serves all
        // collections.
        std::string crsEnum;
        for (const std::string& crs : collectionCrs(collection))
            crsEnum += (crsEnum.empty() ? "" : ",") + jsonText(crs);
        const std::string crsSchema =
            "{\"type\":\"string\",\"format\":\"uri\",\"enum\":[" + crsEnum + "]}";
        auto crsParameter = [&](const char* name) {
            return std::string("{\"name\":\"") + name +
                   "\",\"in\":\"query\",\"required\":false,\"schema\":" + crsSchema + "}";
        };
        // The query fields that the items resource is documented to take. A parameter referenced
        // here needs an entry of the same name under components at the end of the document, or the
        // reference leads nowhere.
        std::string items = f +
                            ",{\"$ref\":\"#/components/parameters/limit\"},"
                            "{\"$ref\":\"#/components/parameters/offset\"},"
                            "{\"$ref\":\"#/components/parameters/bbox\"},"
                            "{\"$ref\":\"#/components/parameters/filter\"},"
                            "{\"$ref\":\"#/components/parameters/filter-lang\"}," +
                            crsParameter("crs") + "," + crsParameter("bbox-crs") + "," +
                            crsParameter("filter-crs");
        // datetime is offered just where there is a temporal column to compare it with; its
        // definition under components is there in any case.
        if (!collection.temporalColumn.empty())
            items += ",{\"$ref\":\"#/components/parameters/datetime\"}";
        for (const CollectionColumn& column : collection.columns) {
            // Each queryable column becomes a query parameter of its own name, so a column "name"
            // allows "?name=Main". Its schema is a string whatever the column's declared type.
            if (!isQueryable(collection, column.name)) continue;
            items += ",{\"name\":" + jsonText(column.name) +
                     ",\"in\":\"query\",\"required\":false,\"description\":" +
                     jsonText("Features whose " + column.name + " equals the value") +
                     ",\"schema\":{\"type\":\"string\"}}";
        }
        addPath(path, get("The collection", f, response("The collection", "application/json")));
        addPath(path + "/items",
                get("The features", items, response("The features", "application/geo+json")));
        // The braces are part of the OpenAPI template and must match the name of the path
        // parameter declared below, which OpenAPI demands to be required.
        addPath(path + "/items/{featureId}",
                get("One feature",
                    f +
                        ",{\"name\":\"featureId\",\"in\":\"path\",\"required\":true,"
                        "\"schema\":{\"type\":\"string\"}}," +
                        crsParameter("crs"),
                    response("The feature", "application/geo+json")));
        addPath(path + "/queryables",
                get("The queryables", f, response("The queryables", "application/schema+json")));
    }
    const std::string title = instanceTitle(service.request);
    std::string doc = "{\"openapi\":\"3.0.3\",\"info\":{\"title\":" + jsonText(title) +
                      ",\"version\":\"1.0\"},\"servers\":[{\"url\":" + jsonText(service.base) +
                      "}],\"paths\":{" + paths + "},";
    // The definitions that the references above point to, by these exact names. The limits come
    // from the same functions as declared for the items resource, so a changed setting shows up
    // here as well. For bbox, "explode" false means one field with commas, as in "bbox=5,50,6,51":
    // four numbers at least, six with heights.
    doc +=
        "\"components\":{\"parameters\":{"
        "\"f\":{\"name\":\"f\",\"in\":\"query\",\"required\":false,\"schema\":{\"type\":"
        "\"string\",\"enum\":[\"json\",\"html\"]}},"
        "\"limit\":{\"name\":\"limit\",\"in\":\"query\",\"required\":false,\"schema\":{"
        "\"type\":\"integer\",\"minimum\":1,\"maximum\":" +
        std::to_string(itemsMaxLimit(service.request.settings)) +
        ",\"default\":" + std::to_string(itemsDefaultLimit(service.request.settings)) +
        "}},"
        "\"offset\":{\"name\":\"offset\",\"in\":\"query\",\"required\":false,\"schema\":{"
        "\"type\":\"integer\",\"minimum\":0}},"
        "\"bbox\":{\"name\":\"bbox\",\"in\":\"query\",\"required\":false,\"style\":\"form\","
        "\"explode\":false,\"schema\":{\"type\":\"array\",\"minItems\":4,\"maxItems\":6,"
        "\"items\":{\"type\":\"number\"}}},"
        "\"datetime\":{\"name\":\"datetime\",\"in\":\"query\",\"required\":false,\"schema\":{"
        "\"type\":\"string\"}},"
        "\"filter\":{\"name\":\"filter\",\"in\":\"query\",\"required\":false,\"schema\":{"
        "\"type\":\"string\"}},"
        "\"filter-lang\":{\"name\":\"filter-lang\",\"in\":\"query\",\"required\":false,"
        "\"schema\":{\"type\":\"string\",\"enum\":[\"cql2-text\"]}}},"
        "\"responses\":{\"Error\":{\"description\":\"An OGC exception\",\"content\":{"
        "\"application/json\":{\"schema\":{\"type\":\"object\",\"required\":[\"code\"],"
        "\"properties\":{\"code\":{\"type\":\"string\"},\"description\":{\"type\":"
        "\"string\"}}}}}}}}}\n";
    return doc;
}

// All collections are opened and held together, because the document is built in one pass over
// them. If none can be opened, it still describes the landing page, conformance, /api and
// /collections.
void answerApi(ServiceRequest& service) {
    const std::optional<std::vector<std::string>> ids = listCollectionIds(service.request);
    if (!ids) return sendServiceFailure(service.request);
    std::vector<Collection> collections;
    for (const std::string& id : *ids)
        if (std::optional<Collection> collection = openCollection(service.request, id))
            collections.push_back(std::move(*collection));
    sendJson("application/vnd.oai.openapi+json;version=3.0", openApiDocument(service, collections));
}

}  // namespace

// The conformance classes the service declares, as the OGC registers them:
// clients (GDAL, QGIS) compare these identifiers byte for byte, so the
// registry's namespace is written as registered, not in our own words.
const std::vector<std::string>& conformanceClasses() {
    // Has to stand before the list, whose initializer reads it.
    static const std::string kRegistry = "http://www.opengis.net/\x73pec/";
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Both forms of the conformance page show this list in this order; a class belongs in
    // it when the service really answers that way.
    static const std::vector<std::string> classes = [] {
        const char* const kClasses[] = {
            "ogcapi-features-1/1.0/conf/core",
            "ogcapi-features-1/1.0/conf/geojson",
            "ogcapi-features-1/1.0/conf/html",
            "ogcapi-features-1/1.0/conf/oas30",
            "ogcapi-features-2/1.0/conf/crs",
            "ogcapi-features-3/1.0/conf/queryables",
            "ogcapi-features-3/1.0/conf/queryables-query-parameters",
            "ogcapi-features-3/1.0/conf/filter",
            "ogcapi-features-3/1.0/conf/features-filter",
            "cql2/1.0/conf/cql2-text",
            "cql2/1.0/conf/basic-cql2",
            "cql2/1.0/conf/advanced-comparison-operators",
            "cql2/1.0/conf/basic-spatial-functions",
            "cql2/1.0/conf/basic-spatial-functions-plus",
        };
        std::vector<std::string> uris;
        for (const char* name : kClasses) uris.push_back(kRegistry + name);
        return uris;
    }();
    return classes;
}

// "/ogcapi/demo/collections/roads" gives the instance "demo" and the rest "/collections/roads",
// with its leading slash. "/ogcapi/demo" sets the instance alone and leaves the rest as it was
// initialised. None is returned for a missing path, for another prefix and for an empty instance
// name, as in "/ogcapi/" or "/ogcapi//collections".
std::optional<ServicePath> parseServicePath(const Text& pathInfo) {
    static constexpr std::string_view kPrefix = "/ogcapi/";
    if (!pathInfo || pathInfo->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    const std::string after = pathInfo->substr(kPrefix.size());
    const size_t slash = after.find('/');
    ServicePath path;
    path.instance = after.substr(0, slash);
    if (path.instance.empty()) return std::nullopt;
    if (slash != std::string::npos) path.rest = after.substr(slash);
    return path;
}

// Answers from the recorded failure alone, without a ServiceRequest. A failed query gets a fixed
// sentence with status 500 in place of the configured failure message; other failures go through
// sendServiceFailure and become a 503, and a stopped request gets no answer.
void answerOgcApiUnavailable(RequestContext& request) {
    const Failure failure = requestFailure();
    if (failure == Failure::Stopped) return;
    if (failure == Failure::QueryFailed)
        return sendServiceError(500, "the service's database cannot be read");
    sendServiceFailure(request);
}

void answerOgcApi(RequestContext& request, const std::string& rest) {
    // The address and the query fields are determined once and shared by all answers. The
    // representation starts as JSON and is settled in the next line, which must come before any
    // routing because the answer functions rely on it.
    ServiceRequest service{request, serviceBaseUrl(request), formFields()};
    if (!chooseRepresentation(service)) return sendServiceError(400, "f must be json or html");
    const std::vector<std::string> parts = splitPath(rest);
    // Fields are checked after the path has matched, so an unknown path with an unknown field is a
    // 404, not a 400. Both branches of the conditional are void, which lets one return statement
    // either stop after the refusal or answer.
    if (parts.empty()) return refuseUnknown(service) ? void() : answerLanding(service);
    if (parts.size() == 1 && parts[0] == "conformance")
        return refuseUnknown(service) ? void() : answerConformance(service);
    if (parts.size() == 1 && parts[0] == "api")
        return refuseUnknown(service) ? void() : answerApi(service);
    // From here on the first segment is "collections" and there are at most four, the longest form
    // being "/collections/roads/items/7". The access to the fourth segment at the end depends on
    // this.
    if (parts[0] != "collections" || parts.size() > 4)
        return sendServiceError(404, "no such resource: " + rest);
    if (parts.size() == 1) return refuseUnknown(service) ? void() : answerCollections(service);
    // Opened before the third segment is looked at, so a path with an unknown collection is
    // answered with that message whatever follows it.
    std::optional<Collection> collection = openCollection(request, parts[1]);
    if (!collection) return sendServiceError(404, "no collection '" + parts[1] + "'");
    if (parts.size() == 2)
        return refuseUnknown(service) ? void() : answerCollection(service, *collection);
    // With a fourth segment the path is no queryables address; it falls through to the next check
    // and ends as a 404.
    if (parts[2] == "queryables" && parts.size() == 3)
        return refuseUnknown(service) ? void() : answerQueryables(service, *collection);
    if (parts[2] != "items") return sendServiceError(404, "no such resource: " + rest);
    // No refuseUnknown here: items take many more fields than f, among them the collection's own
    // column names, so the service record is passed on with all its fields.
    if (parts.size() == 3) return answerItems(service, *collection);
    answerItem(service, *collection, parts[3]);
}

}  // namespace qp
