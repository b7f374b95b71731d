/*
 * Reads and writes single values in a local database's marker file. Each function gets a new
 * TIniFile, directly or through another function here, so no values are kept between calls.
 * Numbers go through std::from_chars and std::to_chars, which ignore the locale, so a rate keeps
 * its "." under any regional setting. The version and the rate count only when the whole text is a
 * number.
 */
#include "data/database_marker.h"

#include <charconv>
#include <system_error>

#include "data/database_string.h"
#include "platform/dataset/formats.h"
#include "platform/ini/ini_file.h"

namespace tvdata {

namespace {

constexpr const char* VersionKey = "DatabaseVersion";
constexpr const char* DateCreatedKey = "DateCreated";
constexpr const char* EncryptionKey = "Encryption";
constexpr const char* TaxDefaultKey = "Sales Tax Default";
constexpr const char* TaxNameKey = "Sales Tax Name";
constexpr const char* TaxUsedKey = "Sales Tax Used";
constexpr const char* DefaultTaxName = "Sales Tax";

// Expands a leading "~" first, so callers may pass the path as the user wrote it.
tvini::TIniFile Marker(const std::string& markerPath) {
  return tvini::TIniFile(LocalDatabasePath(markerPath));
}

}  // namespace

// A missing version and a stored 0 look the same here; ReadDatabaseVersionIfAny tells them apart.
int ReadDatabaseVersion(const std::string& markerPath) {
  return ReadDatabaseVersionIfAny(markerPath).value_or(0);
}

std::optional<int> ReadDatabaseVersionIfAny(const std::string& markerPath) {
  const std::string text = Marker(markerPath).ReadString(MarkerDatabaseSection, VersionKey, "");
  int version = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  // "49" gives 49; "49a" stops before the end and gives nullopt, as does a number too large for
  // int.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return version;
}

bool ReadDatabaseEncryption(const std::string& markerPath) {
  return Marker(markerPath).ReadBool(MarkerDatabaseSection, EncryptionKey, false);
}

void WriteDatabaseMarker(const std::string& markerPath, int version, const TClock& clock) {
  tvini::TIniFile ini = Marker(markerPath);
  // The date goes first: if writing it raises, the version line is not reached and the old version
  // stays.
  ini.WriteString(MarkerDatabaseSection, DateCreatedKey, tvds::FormatDateTime("yyyy-mm-dd", clock.Today()));
  ini.WriteInteger(MarkerDatabaseSection, VersionKey, version);
}

void WriteDatabaseEncryption(const std::string& markerPath, bool encrypted) {
  Marker(markerPath).WriteBool(MarkerDatabaseSection, EncryptionKey, encrypted);
}

double SalesTaxDefault(const std::string& markerPath) {
  const std::string text = Marker(markerPath).ReadString(MarkerSalesTaxSection, TaxDefaultKey, "");
  double rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  // "8.25" gives 8.25, while "8,25" stops at the comma and gives 0.
  return error == std::errc() && end == text.data() + text.size() ? rate : 0;
}

std::string SalesTaxName(const std::string& markerPath) {
  const std::string name = Marker(markerPath).ReadString(MarkerSalesTaxSection, TaxNameKey, "");
  return name.empty() ? DefaultTaxName : name;
}

bool SalesTaxUsed(const std::string& markerPath) {
  return Marker(markerPath).ReadBool(MarkerSalesTaxSection, TaxUsedKey, false);
}

void SetDefaultTaxRate(const std::string& markerPath, double rate) {
  char buffer[64];
  // Writes the shortest text that reads back as the same double, which fits easily in 64
  // characters.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rate);
  Marker(markerPath).WriteString(MarkerSalesTaxSection, TaxDefaultKey, std::string(buffer, end));
}

// Storing an empty name brings back the default in SalesTaxName.
void SetSalesTaxName(const std::string& markerPath, const std::string& name) {
  Marker(markerPath).WriteString(MarkerSalesTaxSection, TaxNameKey, name);
}

void SetSalesTaxUsed(const std::string& markerPath, bool used) {
  Marker(markerPath).WriteBool(MarkerSalesTaxSection, TaxUsedKey, used);
}

}  // namespace tvdata
