#pragma once
// The layout of an amount of money in the program's currency display format: the symbol where the
// settings place it, the thousands grouped, the decimals shown, the minus sign leading. Rounding
// is the caller's: it hands over the amount already counted in units of the last place shown.

#include <cstdint>
#include <string>

namespace tvds {

struct TMoneyFormat {
  std::string Symbol = "$";
  int Decimals = 2;
  int Placement = 0;             // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  char ThousandSeparator = ',';  // none when 0
  char DecimalSeparator = '.';
};

// "$1,234.50" for 123450 places of two decimals; "-$1,234.50" when negative (never "-$0.00").
std::string MoneyLayout(uint64_t places, bool negative, const TMoneyFormat& format);

}  // namespace tvds
