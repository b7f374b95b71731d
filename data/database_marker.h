#pragma once
// The marker file of a local database folder: an INI file beside the table files that only the
// program reads and writes (the engine never does).
//
//   section "Database Section": "DatabaseVersion" (integer), "DateCreated" ("yyyy-mm-dd", the
//   date the version was last written; never read), "Encryption" (1 or 0)
//   section "Sales Tax": "Sales Tax Default" (number, "." decimals), "Sales Tax Name" (text),
//   "Sales Tax Used" (1 or 0)
//
// Every call opens the file, reads or writes one value and closes it; reading never writes.
// Writers raise tvini::EIniFileError when the file cannot be written. GUI thread only.

#include <optional>
#include <string>

#include "data/clock.h"

namespace tvdata {

inline constexpr int CurrentDatabaseVersion = 49;
inline constexpr const char* MarkerDatabaseSection = "Database Section";
inline constexpr const char* MarkerSalesTaxSection = "Sales Tax";

// 0 when the key is missing or no number.
int ReadDatabaseVersion(const std::string& markerPath);
// nullopt when the marker holds no "DatabaseVersion" that is a number.
std::optional<int> ReadDatabaseVersionIfAny(const std::string& markerPath);
bool ReadDatabaseEncryption(const std::string& markerPath);
// "DateCreated" (today), then "DatabaseVersion".
void WriteDatabaseMarker(const std::string& markerPath, int version, const TClock& clock = SystemClock());
void WriteDatabaseEncryption(const std::string& markerPath, bool encrypted);

// The sales tax settings of a database: 0, "Sales Tax" (also for an empty name) and false when
// missing.
double SalesTaxDefault(const std::string& markerPath);
std::string SalesTaxName(const std::string& markerPath);
bool SalesTaxUsed(const std::string& markerPath);
void SetDefaultTaxRate(const std::string& markerPath, double rate);
void SetSalesTaxName(const std::string& markerPath, const std::string& name);
void SetSalesTaxUsed(const std::string& markerPath, bool used);

}  // namespace tvdata
