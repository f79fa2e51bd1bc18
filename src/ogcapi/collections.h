// The collections of the service: the instance's visible spatial views
// whose geometry can be written in WGS 84, what each offers (columns,
// CRSs, the temporal column) and their JSON and HTML descriptions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "download/geojson_features.h"
#include "ogcapi/responses.h"
#include "query/bbox_sql.h"

namespace qp {

struct CollectionColumn {
    std::string name;
    std::string declaredType;  // as PRAGMA table_info gives it; empty for expressions
};

struct Collection {
    std::string id;  // the view's name as the database lists it
    SpatialAccess access;
    GeoJsonSource source;  // the writer's source, in WGS 84 and with the rowid as id
    std::vector<CollectionColumn> columns;  // every column in order, the geometry included
    std::string temporalColumn;             // the first DATE/DATETIME/TIMESTAMP column; empty
};

// The ids of the collections, in the database's order of views; none when
// the views could not be listed.
std::optional<std::vector<std::string>> listCollectionIds(RequestContext& request);

// The collection of that id (compared exactly), none when the id names no
// visible spatial view the service can serve.
std::optional<Collection> openCollection(RequestContext& request, const std::string& id);

// The CRSs a collection is served in: CRS84 and, when the view is in
// another CRS, that one (its storage CRS).
std::vector<std::string> collectionCrs(const Collection& collection);
std::string storageCrs(const Collection& collection);
// The SRID of one of the collection's CRS URIs; none for any other text.
std::optional<int> sridOfCrs(const Collection& collection, const std::string& uri);

// The description of a collection as a JSON object (the members of
// /collections/{id}), with its extent read from the data.
std::string collectionJson(ServiceRequest& service, const Collection& collection);
// The same as an HTML fragment.
std::string collectionHtml(ServiceRequest& service, const Collection& collection);

// The queryables of a collection: a JSON Schema of its columns.
std::string queryablesJson(ServiceRequest& service, const Collection& collection);

// True when the name is a queryable column (not the geometry) of the collection.
bool isQueryable(const Collection& collection, const std::string& name);

}  // namespace qp
