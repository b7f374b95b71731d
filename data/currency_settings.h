#pragma once
// TCurrencySettings: the currency symbol, decimals, placement and separators the program's money
// texts take, the system's (the user's monetary locale) and the process-wide current ones; and the
// user's short date form.
// Thread-safety: CurrencySettings() is one process-wide value, set and read on the GUI thread.

#include <string>

#include "platform/dataset/money_text.h"

namespace tvdata {

// The system's currency settings as the display formats use them (never SQL or stored text).
struct TCurrencySettings {
  std::string CurrencyString = "$";
  int CurrencyDecimals = 2;
  int CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  bool operator==(const TCurrencySettings&) const = default;
};
// The settings as the money layout takes them.
tvds::TMoneyFormat MoneyFormatOf(const TCurrencySettings& settings);

// The user's monetary locale (LC_MONETARY through newlocale; the process locale is left alone).
// A locale without a currency symbol ("C", "POSIX") gives the defaults above.
TCurrencySettings SystemCurrencySettings();
// The process-wide currency settings the display formats read.
TCurrencySettings& CurrencySettings();
// The display format of money fields under the settings: "$#,##0.00" and the like.
std::string CurrencyDisplayFormat(const TCurrencySettings& settings);

// The user's short date form (LC_TIME's date format through newlocale) in the tokens of
// tvds::FormatDateTime, its year always with four digits; year-month-day for "C" and "POSIX" or a
// form it cannot read. The data module makes it the process's tvds::FormatSettings().ShortDateFormat.
std::string SystemShortDateFormat();

}  // namespace tvdata
