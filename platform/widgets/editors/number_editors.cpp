/*
 * Converts currency amounts, held as whole ten-thousandths, to text and back, and edits amounts
 * and integers in boxes that can also be empty. The money box shows FormatMoney's text without the
 * focus and MoneyEditText's with it, and reads typing through ParseMoney. The spin box has no
 * empty state of its own, so it uses the value one below its minimum as null.
 */
#include "platform/widgets/editors/number_editors.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dataset/db_error.h"
#include "platform/dataset/money_text.h"
#include "platform/dataset/variant.h"
#include "platform/widgets/text_bridge.h"

namespace tvwidgets {

using tvds::TField;

namespace {

uint64_t Magnitude(int64_t value) {
  // Negating in unsigned arithmetic keeps the lowest int64_t valid; negating it as a signed value
  // would overflow.
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

std::string FormatMoney(int64_t amount, const TMoneyFormat& format) {
  TMoneyFormat shown = format;
  // Amounts have four decimal places, so more than four cannot be shown.
  shown.Decimals = std::clamp(format.Decimals, 0, 4);
  // The divisor that drops the hidden places. With 2 decimals it is 100: 12345 gives (12345 + 50)
  // / 100 = 123, shown as 1.23, and 12350 gives 124. With 4 decimals it is 1 and nothing is
  // rounded.
  uint64_t scale = 1;
  for (int i = shown.Decimals; i < 4; ++i) scale *= 10;
  // Half away from zero at the places shown.
  return tvds::MoneyLayout((Magnitude(amount) + scale / 2) / scale, amount < 0, shown);
}

std::string MoneyEditText(int64_t amount, const TMoneyFormat& format) {
  const uint64_t magnitude = Magnitude(amount);
  std::string fraction = std::to_string(magnitude % 10000);
  // Restores leading zeros: 10050 leaves 50, which stands for "0050". With 2 decimals the loop
  // below then removes one zero and the text is "1.005", so digits beyond the decimals are kept
  // and not rounded.
  fraction = std::string(4 - fraction.size(), '0') + fraction;
  const size_t keep = static_cast<size_t>(std::clamp(format.Decimals, 0, 4));
  while (fraction.size() > keep && fraction.back() == '0') fraction.pop_back();
  std::string text = (amount < 0 ? "-" : "") + std::to_string(magnitude / 10000);
  if (!fraction.empty()) text += format.DecimalSeparator + fraction;
  return text;
}

std::optional<int64_t> ParseMoney(const std::string& text, const TMoneyFormat& format) {
  std::string plain = text;
  // The symbol goes before the separators are read, as it may contain one of them, like the point
  // in "Fr.". An empty symbol must be skipped: find would match it forever.
  if (!format.Symbol.empty())
    for (size_t at; (at = plain.find(format.Symbol)) != std::string::npos;)
      plain.erase(at, format.Symbol.size());
  std::string number;
  for (char c : plain) {
    if (c == ' ' || c == '\t') continue;
    // With a comma as decimal and a point as thousand separator, "1.234,50" becomes "1234.50". If
    // both settings are the same character, it counts as the decimal one.
    if (c == format.DecimalSeparator) {
      number += '.';
    } else if (c == format.ThousandSeparator) {
      continue;
    } else {
      number += c;
    }
  }
  // Tested after stripping, so blanks or a lone symbol also count as empty.
  if (number.empty()) return std::nullopt;
  double value = 0;
  // The number itself: digits with one sign and one point, nothing the engine's text would take
  // besides (no exponent, no "inf").
  const bool plainNumber = std::all_of(number.begin(), number.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
  });
  // The limit keeps the scaled value within int64_t, whose largest value is about 9.22e18: 9.2e14
  // times 10000 is 9.2e18.
  if (!plainNumber || !tvds::TextToFloat(number, value) || !std::isfinite(value) || std::fabs(value) > 9.2e14)
    tvds::DatabaseError("'" + text + "' is not a valid amount");
  // Further places are rounded: "1.23456" becomes 12346.
  return static_cast<int64_t>(std::llround(value * tvds::CurrencyScale));
}

// ---- TDBMoneyEdit

TDBMoneyEdit::TDBMoneyEdit(QWidget* parent)
    : QLineEdit(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setValidator(new TTextValidator(this));
  FLink->ShowField = [this](TField* field) {
    FAmount = field && !field->IsNull() ? std::optional<int64_t>(field->AsCurrency()) : std::nullopt;
    ShowAmount();
  };
  FLink->WriteField = [this](TField& field) {
    // Raises for a text that is no amount before the field is touched, so the field keeps its
    // value.
    const std::optional<int64_t> amount = Amount();
    if (amount)
      field.SetAsCurrency(*amount);
    else
      field.Clear();
  };
  FLink->StateChanged = [this] { setReadOnly(!FLink->CanModify()); };
  FollowTyping(*this, *FLink);
}

void TDBMoneyEdit::SetFormat(const TMoneyFormat& format) {
  FFormat = format;
  ShowAmount();
}

std::optional<int64_t> TDBMoneyEdit::Amount() const {
  // Reads the text and not FAmount, which lags behind while the user types.
  return ParseMoney(QStringToText(text()), FFormat);
}

void TDBMoneyEdit::SetAmount(std::optional<int64_t> amount) {
  FAmount = amount;
  ShowAmount();
}

void TDBMoneyEdit::ShowAmount() {
  if (!FAmount)
    setText(QString());
  else
    setText(TextToQString(hasFocus() ? MoneyEditText(*FAmount, FFormat) : FormatMoney(*FAmount, FFormat)));
}

void TDBMoneyEdit::focusInEvent(QFocusEvent* event) {
  // The amount as a plain number while it is edited; a typed text that is not one stays.
  if (!FLink->Modified()) {
    QLineEdit::focusInEvent(event);
    ShowAmount();
    // setText in ShowAmount drops any selection, so this has to come after it.
    selectAll();
    return;
  }
  QLineEdit::focusInEvent(event);
}

void TDBMoneyEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The link has written a bound value by now (its filter sees the event first).
  if (FLink->Modified() && FLink->Bound()) return;
  try {
    // Must be read before ShowAmount, which replaces the typed text with one made from FAmount.
    FAmount = Amount();
  } catch (const tvds::EDatabaseError&) {
    return;  // the text stays as typed, to be corrected
  }
  // Unbound there is no field to write to, so the link is reset here; while it stays modified,
  // focusInEvent would not switch to the plain number.
  if (!FLink->Bound()) FLink->Reset();
  ShowAmount();
}

// ---- TDBSpinEdit

TDBSpinEdit::TDBSpinEdit(QWidget* parent)
    : QSpinBox(parent), FLink(std::make_unique<TEditorLink>(*this, *this)) {
  // Qt shows this text at the minimum value. It is a space because an empty string would switch
  // the feature off.
  setSpecialValueText(QStringLiteral(" "));
  // Starts at -max, one above the lowest int, to leave room for the blank step.
  SetRange(-std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FLink->ShowField = [this](TField* field) {
    const bool required = field && field->Required();
    // A required field gets no blank step: with FMinimum 0 its range starts at 0 and not at -1.
    // This must come before SetValue, since NullValue() is the current minimum.
    setMinimum(required ? FMinimum : (FMinimum > std::numeric_limits<int>::min() ? FMinimum - 1 : FMinimum));
    SetValue(field && !field->IsNull() ? std::optional<int>(field->AsInteger()) : std::nullopt);
  };
  FLink->WriteField = [this](TField& field) {
    const std::optional<int> value = Value();
    if (value)
      field.SetAsInteger(*value);
    else
      field.Clear();
  };
  FLink->StateChanged = [this] { setReadOnly(!FLink->CanModify()); };
  connect(this, &QSpinBox::valueChanged, this, [this](int typed) {
    // valueChanged also fires when the link shows a field, which must not count as the user's
    // change.
    if (FLink->Showing()) return;
    if (FLink->UserChanged([&] { setValue(typed); })) FLink->Commit();
  });
}

void TDBSpinEdit::SetRange(int minimum, int maximum) {
  // Keeps the real minimum, which Value() needs to recognise null: after SetRange(1, 10) the box
  // runs from 0 to 10 and 0 means null. At the lowest int there is no step below, hence no blank.
  FMinimum = minimum;
  // The step below the minimum is the blank (null) value.
  setRange(minimum > std::numeric_limits<int>::min() ? minimum - 1 : minimum, maximum);
}

std::optional<int> TDBSpinEdit::Value() const {
  if (value() < FMinimum) return std::nullopt;
  return value();
}

void TDBSpinEdit::SetValue(std::optional<int> value) {
  // Clamping to FMinimum keeps a real value off the blank step: with a range of 1 to 10, 0 is
  // shown as 1 and not as empty.
  setValue(value ? std::clamp(*value, FMinimum, maximum()) : NullValue());
}

}  // namespace tvwidgets
