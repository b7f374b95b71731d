// TDataModuleData: the currency display formats and the custom fields.

#include "data/data_module.h"
#include "data/user_settings.h"
#include "platform/os/code_page.h"

namespace tvdata {

namespace {

std::string ReplaceNoCase(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  for (size_t i = 0; i < text.size();) {
    bool match = i + from.size() <= text.size();
    for (size_t k = 0; match && k < from.size(); ++k)
      match = tvos::CP1252Upper(static_cast<uint8_t>(text[i + k])) == tvos::CP1252Upper(static_cast<uint8_t>(from[k]));
    if (match) {
      result += to;
      i += from.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

}  // namespace

void TDataModuleData::ApplyCurrencySettings(bool reapply) {
  TUserSettings& user = FServices.Settings;
  const bool useSystem = user.GetCurrency_UseWindowsSettings();
  if (reapply || !useSystem) {
    TCurrencySettings& current = CurrencySettings();
    if (useSystem) {
      current = FSystemCurrency;
    } else {
      current.CurrencyString = user.GetCurrency_String();
      current.CurrencyDecimals = user.GetCurrency_Decimals();
      current.CurrencyFormat = user.GetCurrency_Format();
    }
  }
  // Our fields show a plain number unless given a format, so the system's currency is set on them
  // as well: every amount reads as money from the start.
  FCurrencyFormatsApplied = true;
  const std::string format = CurrencyDisplayFormat();
  for (tvds::TDataSet* dataSet : FDataSetList)
    for (tvds::TField* field : dataSet->Fields().List())
      if (field->DataType() == tvds::TFieldType::ftCurrency) field->SetDisplayFormat(format);
}

std::string TDataModuleData::CurrencyDisplayFormat() const {
  const TCurrencySettings& settings = CurrencySettings();
  std::string prefix, suffix;
  switch (settings.CurrencyFormat) {
    case 0:
      prefix = settings.CurrencyString;
      break;
    case 1:
      suffix = settings.CurrencyString;
      break;
    case 2:
      prefix = settings.CurrencyString + " ";
      break;
    case 3:
      suffix = " " + settings.CurrencyString;
      break;
    default:
      break;
  }
  std::string number = std::string("#") + settings.ThousandSeparator + "##0";
  if (settings.CurrencyDecimals > 0)
    number += settings.DecimalSeparator + std::string(static_cast<size_t>(settings.CurrencyDecimals), '0');
  return prefix + number + suffix;
}

void TDataModuleData::ApplyCustomFieldSettings() {
  TUserSettings& user = FServices.Settings;
  for (tvds::TDataSet* dataSet : FDataSetList)
    for (tvds::TField* field : dataSet->Fields().List()) {
      const int tag = static_cast<int>(field->Tag());
      if (tag <= 0) continue;
      field->SetVisible(user.GetShowCustomField(tag));
      field->SetDisplayLabel(user.GetCustomFieldName(tag));
    }
}

void TDataModuleData::CustomStringGetText(tvds::TField& field, std::string& text, bool) {
  text = ReplaceNoCase(field.AsString(), "\r\n", "/n");
}

void TDataModuleData::CustomStringSetText(tvds::TField& field, const std::string& text) {
  field.SetAsString(ReplaceNoCase(text, "/n", "\r\n"));
}

}  // namespace tvdata
