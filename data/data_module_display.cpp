// TDataModuleData: the currency display formats and the custom fields.

#include "data/data_catalogue.h"
#include "data/data_module_parts.h"
#include "data/user_settings.h"

namespace tvdata {

void TDataModuleData::ApplyCurrencySettings(bool reapply) {
  TUserSettings& user = FParts->FServices.Settings;
  const bool useSystem = user.GetCurrency_UseWindowsSettings();
  if (reapply || !useSystem) {
    TCurrencySettings& current = CurrencySettings();
    if (useSystem) {
      current = FParts->FSystemCurrency;
    } else {
      current.CurrencyString = user.GetCurrency_String();
      current.CurrencyDecimals = user.GetCurrency_Decimals();
      current.CurrencyFormat = user.GetCurrency_Format();
    }
  }
  // Our fields show a plain number unless given a format, so the system's currency is set on them
  // as well: every amount reads as money from the start.
  FCatalogue->ApplyCurrencyFormats();
}

}  // namespace tvdata
