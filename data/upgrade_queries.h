#pragma once
// The SQL of the database check and upgrade: the queries of the version steps, the creation of
// Units and its ids, the reserved owner and the rebuild of the secondary indexes. Each query is
// a list of statements that run one at a time. The CREATE statements come from the database
// description (data/schema/schema_sql.h).

#include <string>
#include <vector>

namespace tvdata {

// The statements of a named query ("sqlVersion3" ... "sqlVersion38", "sqlMakeIndexes",
// "sqlCreateUnits", "sqlUpdateUnitIds", "sqlAddOwner"). Raises std::out_of_range for another name.
const std::vector<std::string>& UpgradeQuery(const std::string& name);
// The names of the queries version step `step` runs before sqlAddOwner (none for most steps).
std::vector<std::string> VersionStepQueries(int step);

inline constexpr int CurrentDatabaseVersion = 49;

}  // namespace tvdata
