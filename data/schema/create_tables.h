#pragma once
// Creating the tables of a new database from the database description through one table
// component, and the definitions a table component is given for a table of the description (the
// sample builder and the check and upgrade use the same).
//
// Each routine walks its tables in order; a table that exists is left untouched, a missing one is
// created (exclusive) with its fields, indexes and options, and a lookup table then gets its
// default rows with their AutoInc ids given explicitly. A failure raises the engine's error and
// stops the routine; tables made before it stay.

#include <string>
#include <vector>

#include "data/schema/schema.h"
#include "dbaccess/table.h"

namespace tvschema {

tvds::TFieldType FrameworkType(TSchemaType type);

// Fills TableFieldDefs and IndexDefs of the table component (cleared first): the fields a table is
// made with when atCreation, else the whole current layout.
void DefineTable(dezivadb::TDEZIVATable& component, const TSchemaTable& table, bool atCreation);
// The options a table of the description is made with (description, user versions, the last
// auto-increment value of its default rows).
dezivadb::TTableOptions CreateOptions(const TSchemaTable& table);

// The database is a folder, or a database component's name, of the given session ("" for the
// default session).
void CreateMainTables(const std::string& database, const std::string& sessionName = "");
void CreateLookupTables(const std::string& database, const std::string& sessionName = "");

}  // namespace tvschema
