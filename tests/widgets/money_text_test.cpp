// The money edit's texts: the display format of the currency settings, the plain edit text, and
// the reading of typed text with the program's separators, whatever the process locale says.

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/dataset/db_error.h"
#include "platform/widgets/editors/number_editors.h"

namespace {

using tvwidgets::FormatMoney;
using tvwidgets::MoneyEditText;
using tvwidgets::ParseMoney;
using tvwidgets::TMoneyFormat;

const TMoneyFormat Dollar{};
const TMoneyFormat Euro{
    .Symbol = "EUR", .Decimals = 2, .Placement = 3, .ThousandSeparator = '.', .DecimalSeparator = ','};
const TMoneyFormat Whole{.Symbol = "$", .Decimals = 0, .Placement = 2};

TEST(MoneyText, AmountsShowInTheCurrencyFormat) {
  struct TCase {
    int64_t Amount;
    const TMoneyFormat& Format;
    const char* Shown;
    const char* Edited;
  };
  const TCase cases[] = {
      {12345000, Dollar, "$1,234.50", "1234.50"},
      {-30000, Dollar, "-$3.00", "-3.00"},
      {125, Dollar, "$0.01", "0.0125"},  // shown rounded, edited exact
      {-40, Dollar, "$0.00", "-0.004"},  // no sign on an amount that rounds to nothing
      {1234567890000, Euro, "123.456.789,00 EUR", "123456789,00"},
      {25000, Whole, "$ 3", "2.5"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FormatMoney(c.Amount, c.Format), c.Shown) << c.Amount;
    EXPECT_EQ(MoneyEditText(c.Amount, c.Format), c.Edited) << c.Amount;
    EXPECT_EQ(ParseMoney(c.Edited, c.Format), c.Amount) << c.Edited;
  }
}

TEST(MoneyText, TypedTextIsReadWithTheProgramsSeparatorsNotTheLocales) {
  // A process locale with a decimal comma changes nothing.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct TCase {
    const char* Typed;
    const TMoneyFormat& Format;
    std::optional<int64_t> Amount;
  };
  const TCase cases[] = {
      {"12.5", Dollar, 125000},   {"$1,234.56", Dollar, 12345600},
      {" -7 ", Dollar, -70000},   {"1.234,5 EUR", Euro, 12345000},
      {"0,0001", Euro, 1},        {"", Dollar, std::nullopt},
      {"  ", Euro, std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseMoney(c.Typed, c.Format), c.Amount) << c.Typed;
  for (const char* bad : {"12x", "1e3", "1.2.3", "inf", "--1", "99999999999999999"}) {
    try {
      ParseMoney(bad, Dollar);
      ADD_FAILURE() << bad << " was read";
    } catch (const tvds::EDatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("'") + bad + "' is not a valid amount");
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
