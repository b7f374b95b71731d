#pragma once
// The number editors: TDBMoneyEdit (a currency amount) and TDBSpinEdit (an integer with minimum,
// maximum and step), each bound to a field through its TEditorLink or holding its own value.
//
// TDBMoneyEdit shows the amount in the program's currency display format (TMoneyFormat: symbol
// and its placement, decimals, separators) while it does not have the focus, and as a plain
// number with the program's decimal separator while it is edited. Typed text is read with the
// engine's locale-independent number text after the program's separators (and a symbol typed
// with it) are taken out, never through the process locale; an empty text is null; a text that
// is not an amount is refused with "'<text>' is not a valid amount" (a post waiting for it fails
// with that message). Amounts are ten-thousandths, as the fields hold them.
//
// TDBSpinEdit shows null as an empty box (the step below the minimum); choosing that blank is
// null, which a required field does not offer.
//
// GUI thread only.

#include <QLineEdit>
#include <QSpinBox>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dataset/money_text.h"
#include "platform/widgets/editors/editor_link.h"

namespace tvwidgets {

// The currency settings the money texts follow.
using TMoneyFormat = tvds::TMoneyFormat;

// "$1,234.50", "-$3.00" (the sign leads), rounded half away from zero to the decimals.
std::string FormatMoney(int64_t amount, const TMoneyFormat& format);
// "1234.5" with the program's decimal separator, the digits the amount needs (at least the
// decimals).
std::string MoneyEditText(int64_t amount, const TMoneyFormat& format);
// The amount of a typed text; nullopt for empty text; raises EDatabaseError
// "'<text>' is not a valid amount" for a text that is not one.
std::optional<int64_t> ParseMoney(const std::string& text, const TMoneyFormat& format);

class TDBMoneyEdit : public QLineEdit, public TDataAware {
 public:
  explicit TDBMoneyEdit(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  const TMoneyFormat& Format() const { return FFormat; }
  void SetFormat(const TMoneyFormat& format);
  // The amount shown or typed (nullopt: empty); raises as ParseMoney for a text that is not one.
  std::optional<int64_t> Amount() const;
  // Unbound: replaces the value held.
  void SetAmount(std::optional<int64_t> amount);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowAmount();

  std::unique_ptr<TEditorLink> FLink;
  TMoneyFormat FFormat;
  std::optional<int64_t> FAmount;
};

class TDBSpinEdit : public QSpinBox, public TDataAware {
 public:
  explicit TDBSpinEdit(QWidget* parent = nullptr);
  TEditorLink& Link() override { return *FLink; }
  void SetRange(int minimum, int maximum);
  void SetStep(int step) { setSingleStep(step); }
  std::optional<int> Value() const;
  void SetValue(std::optional<int> value);

 private:
  int NullValue() const { return minimum(); }
  std::unique_ptr<TEditorLink> FLink;
  int FMinimum = 0;
};

}  // namespace tvwidgets
