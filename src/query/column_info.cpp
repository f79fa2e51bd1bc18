/*
 * Describes the columns of a query's result in one of two ways, chosen by a setting: by counting
 * the types of the values in the rows, or by reading the types the view declares. Both fill the
 * same list, which is then searched by name ignoring ASCII case. Only the scan can make the
 * building fail; unreadable declarations just leave the list empty.
 */
#include "query/column_info.h"

#include <algorithm>

#include "query/column_profile.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// The pointer leads into the vector, so adding a column may invalidate it.
ColumnInfo* findMutable(ColumnInfoList& list, const std::string& name) {
    for (ColumnInfo& info : list.columns)
        if (info.name && equalsIgnoreCase(*info.name, name)) return &info;
    return nullptr;
}

// Nulls are not considered here. 3 integers and 2 reals make DOUBLE, 3 integers and 1 text make
// UNKNOWN, and so does a column holding nothing but nulls.
const char* typeWord(const ColumnInfo& c) {
    if (c.integerCount > 0 && c.doubleCount == 0 && c.textCount == 0 && c.blobCount == 0)
        return "INTEGER";
    if (c.doubleCount > 0 && c.textCount == 0 && c.blobCount == 0) return "DOUBLE";
    if (c.blobCount > 0 && c.integerCount == 0 && c.doubleCount == 0 && c.textCount == 0)
        return "BLOB";
    if (c.textCount > 0 && c.integerCount == 0 && c.doubleCount == 0 && c.blobCount == 0)
        return "TEXT";
    return "UNKNOWN";
}

bool scanColumns(const RequestContext& request, sqlite3_stmt* statement, ColumnInfoList& list) {
    const ColumnScan scan =
        scanColumnProfiles(request, statement,
                           "scanning the column types of view \"" + request.vw.value_or("") + "\"");
    if (scan.end == RowsEnd::Failed) return false;
    // A result without rows is a success with an empty list, so later lookups get the list's
    // fallback.
    if (scan.rows == 0) return true;
    // One record per column name (ASCII case ignored), in the order of the
    // first column of each name.
    for (const ColumnProfile& column : scan.columns) {
        ColumnInfo* info = findMutable(list, column.name);
        if (!info) {
            ColumnInfo fresh;
            fresh.name = column.name;
            // Starts as not nullable; a null seen in the rows is what changes it, whatever the
            // view declares.
            fresh.nullable = 0;
            list.columns.push_back(fresh);
            // Taken after the push_back, which may move the elements.
            info = &list.columns.back();
        }
        if (column.nulls > 0) info->nullable = 1;
        // Counts add up across columns of one name: "Id" with 5 integers and "id" with 2 reals
        // become a single record "Id" of type DOUBLE.
        info->integerCount += static_cast<int>(column.integers);
        info->doubleCount += static_cast<int>(column.reals);
        info->textCount += static_cast<int>(column.texts);
        info->blobCount += static_cast<int>(column.blobs);
        info->maxLength = std::max(info->maxLength, column.longestText);
    }
    // The type waits until all columns are merged, since a later one of the same name can change
    // it.
    for (ColumnInfo& info : list.columns) info.type = typeWord(info);
    return true;
}

void declaredColumns(const RequestContext& request, sqlite3_stmt* statement, ColumnInfoList& list) {
    TableResult table(request.db, sqlFormat("PRAGMA table_info(\"%s\")",
                                            quotedName(request.vw.value_or("")).c_str()));
    if (!table.ok()) return;
    const int count = sqlite3_column_count(statement);
    // Records follow the order of the statement's columns. A result column whose name the view
    // lacks, such as a computed one, gets no record.
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        if (!name) continue;
        for (int row = 0; row < table.rows(); ++row) {
            const char* column = table.cell(row, 1);
            if (!column || !equalsIgnoreCase(column, name)) continue;
            ColumnInfo info;
            info.name = std::string(column);
            const char* declared = table.cell(row, 2);
            // SQLite declares no type for a view column computed by an expression, hence the
            // UNKNOWN.
            info.type = declared && *declared ? declared : "UNKNOWN";
            const char* notNull = table.cell(row, 3);
            info.nullable = parseInt(notNull ? notNull : "0") == 0 ? 1 : 0;
            list.columns.push_back(info);
        }
    }
}

}  // namespace

std::unique_ptr<ColumnInfoList> buildColumnInfos(const RequestContext& request,
                                                 sqlite3_stmt* statement) {
    auto list = std::make_unique<ColumnInfoList>();
    if (request.settings.FullXmlColumnInfos) {
        if (!scanColumns(request, statement, *list)) return nullptr;
    } else
        declaredColumns(request, statement, *list);
    return list;
}

const ColumnInfo* findColumnInfo(const ColumnInfoList* list, const std::string& name) {
    // No list gives null, while a name absent from the list gives its fallback. Either pointer is
    // valid only as long as the list.
    if (!list) return nullptr;
    for (const ColumnInfo& info : list->columns)
        if (info.name && equalsIgnoreCase(*info.name, name)) return &info;
    return &list->fallback;
}

std::string unusedColumnName(sqlite3_stmt* statement, const std::string& first,
                             const std::string& prefix) {
    const int count = sqlite3_column_count(statement);
    auto taken = [&](const std::string& candidate) {
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            if (name && equalsIgnoreCase(name, candidate)) return true;
        }
        return false;
    };
    std::string name = first;
    // With first "geom", prefix "geom_" and result columns "geom" and "GEOM_1", the answer is
    // "geom_2". The loop ends because the statement has a finite number of columns and each try is
    // a new name.
    for (int n = 1; taken(name); ++n) name = prefix + std::to_string(n);
    return name;
}

}  // namespace qp
