// SpatiaLite's headers, in the order they need: SQLite's first.
#pragma once

// clang-format off
#include <sqlite3.h>
#include <spatialite/gaiageo.h>
#include <spatialite/gaiaaux.h>
#include <spatialite.h>
// clang-format on
