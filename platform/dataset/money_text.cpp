/*
 * Turns an unsigned count of the smallest shown unit into currency text by string work alone: pad,
 * split, group, join, place the symbol and lead with the sign.
 */
#include "platform/dataset/money_text.h"

#include <algorithm>

namespace tvds {

std::string MoneyLayout(uint64_t places, bool negative, const TMoneyFormat& format) {
  const size_t decimals = static_cast<size_t>(std::max(0, format.Decimals));
  std::string digits = std::to_string(places);
  // Zeros in front leave a digit before the separator: 5 with two decimals becomes "005", shown as
  // 0.05.
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  const std::string fraction = digits.substr(digits.size() - decimals);
  std::string number = digits.substr(0, digits.size() - decimals);
  // Working from the right keeps earlier positions valid: "1234567" is split at 4, then at 1.
  if (format.ThousandSeparator)
    for (int at = static_cast<int>(number.size()) - 3; at > 0; at -= 3)
      number.insert(static_cast<size_t>(at), 1, format.ThousandSeparator);
  if (decimals > 0) number += format.DecimalSeparator + fraction;
  std::string text;
  switch (format.Placement) {
    case 1:
      text = number + format.Symbol;
      break;
    case 2:
      text = format.Symbol + " " + number;
      break;
    case 3:
      text = number + " " + format.Symbol;
      break;
    default:
      text = format.Symbol + number;
      break;
  }
  return negative && places != 0 ? "-" + text : text;
}

}  // namespace tvds
