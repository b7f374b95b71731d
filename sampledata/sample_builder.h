#pragma once
// The sample database builder: fills a new database folder with the twenty main tables and the
// complete sample data set (three properties, their tenants, four years of ledger, an inspection,
// assets, dimensions, events, photos and notes).
//
// CreateSampleTables walks the main tables of the database description in alphabetical order
// through one table component. A table that exists is skipped whatever it holds; a missing one is
// made with the description's fields and indexes, the options of the description with the
// sample's own counter, opened exclusively and given its rows, each posted on its own.
//
// The rows' dates are converted by a fixed day/month/year rule: no process-wide date format is
// read or set. A failure deletes every table this call created (never one that existed before)
// and raises the error again, so that a later call builds those tables complete; a table left
// half filled would otherwise stay so, since existing tables are skipped. Raises the engine's
// errors (EDEZIVAEngineError) and std::invalid_argument for a malformed date text.

#include <string>

#include "platform/dataset/dates.h"

namespace tvsample {

// The folder is the database folder's path (a trailing separator is allowed), built through the
// named session ("" for the default one). REQUIRES: the folder exists.
void CreateSampleTables(const std::string& folder, const std::string& sessionName = "");

// The date-time of a sample text: "d/mm/yyyy" (midnight) or "d/mm/yyyy h:mm:ss p.m." on the
// 12-hour clock, 12 p.m. being noon and 12 a.m. midnight. Raises std::invalid_argument for
// anything else.
tvds::TDateTime SampleDateTimeValue(const std::string& text);

}  // namespace tvsample
