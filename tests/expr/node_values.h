/*
 * Each builder makes a constant node whose type, declared size and value bytes agree, so operators
 * can be run without parsing an expression. The numeric and temporal builders go through Typed,
 * while strings and NULLs set up their own buffers. The readers copy the bytes back out and ignore
 * the NULL flag, which lets a test inspect the buffer of a NULL result as well.
 */
#pragma once
// Typed value nodes for expression tests, and readers of a node's value.

#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/field_types.h"
#include "engine/storage/numeric.h"

namespace deziva::testing {

// T is deduced from the argument and is not checked against type, so callers must pass the exact
// C++ type that the field type stores. An int given for ftSmallInt would copy four bytes instead
// of two.
template <typename T>
std::unique_ptr<TExpToken> Typed(uint8_t type, T value, uint8_t subType = fstNone, uint8_t scale = 0) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->DataType = type;
  node->SubType = subType;
  node->Scale = scale;
  node->SetValueSize(FieldTypeValueSize(type, subType));
  node->ClearValue();
  std::memcpy(node->Value(), &value, sizeof(T));
  return node;
}

inline std::unique_ptr<TExpToken> Small(int16_t v) {
  return Typed(ftSmallInt, v);
}
inline std::unique_ptr<TExpToken> Int(int32_t v) {
  return Typed(ftInteger, v);
}
inline std::unique_ptr<TExpToken> Large(int64_t v) {
  return Typed(ftLargeInt, v);
}
inline std::unique_ptr<TExpToken> WordV(uint16_t v) {
  return Typed(ftWord, v);
}
inline std::unique_ptr<TExpToken> Flt(double v, uint8_t subType = fstNone) {
  return Typed(ftFloat, v, subType);
}
inline std::unique_ptr<TExpToken> Bool(uint16_t v) {
  return Typed(ftBoolean, v);
}
inline std::unique_ptr<TExpToken> DateV(int32_t day) {
  return Typed(ftDate, day);
}
inline std::unique_ptr<TExpToken> TimeV(uint32_t ms) {
  return Typed(ftTime, ms);
}
inline std::unique_ptr<TExpToken> Stamp(double ms) {
  return Typed(ftTimeStamp, ms);
}
// The amount is in ten-thousandths whatever the scale: 15000 with scale 2 is 1.50. The scale goes
// both into the BCD value and onto the node, and the two must agree.
inline std::unique_ptr<TExpToken> Bcd(int64_t currency, uint8_t scale) {
  return Typed(ftBcd, CurrencyToBcd(currency, scale), fstNone, scale);
}
// A positive size replaces the one derived from the text, imitating a column declared wider than
// its content.
inline std::unique_ptr<TExpToken> Str(const std::string& text, int32_t size = 0) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->SetStringValue(text);
  if (size > 0) node->SetValueSize(size);
  return node;
}
// A NULL value of a type (buffer zero-filled).
inline std::unique_ptr<TExpToken> Null(uint8_t type = ftNull, uint8_t subType = fstNone) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->DataType = type;
  node->SubType = subType;
  node->SetValueSize(type == ftNull ? 0 : FieldTypeValueSize(type, subType));
  // The size is 0 for ftNull, so the buffer's capacity is requested separately from the declared
  // size.
  node->SetBufferCapacity(MinValueCapacity);
  node->ClearValue();
  node->IsNull = true;
  return node;
}

// Copying avoids alignment and aliasing trouble with a raw buffer. T must not be larger than that
// buffer.
template <typename T>
T ValueOf(const TExpToken& node) {
  T v{};
  std::memcpy(&v, node.Value(), sizeof(T));
  return v;
}
inline int64_t CurrencyOfNode(const TExpToken& node) {
  return BcdToCurrency(ValueOf<TBcd>(node));
}

}  // namespace deziva::testing
