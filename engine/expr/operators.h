#pragma once
// The operators of filter and SQL expressions across every pair of value types: which operand
// types each accepts and what type it yields (used when expressions are checked), and how the
// value is computed on evaluated nodes, with the engine's NULL rules.
//
// Values are read from and written to the nodes' value buffers in the stored layouts of
// engine/storage/field_types.h (dates are day numbers, times and timestamps milliseconds, BCD the
// 34-byte record). The result node's DataType, SubType, Size and Scale are set before evaluation
// (OperatorResultType gives them); the operators write the value in that layout.
//
// No operator raises for data: integer arithmetic wraps (computed in unsigned types, so there is
// no undefined behaviour; MOD by -1 gives 0), division and MOD by zero give NULL, and a BCD
// result that leaves the currency range gives NULL. A pair without a rule leaves the result as it
// was. BCD results are written with the result node's scale (the larger operand scale), so no
// decimals are lost.
//
// Stateless and thread-safe (the nodes belong to the caller).

#include <cstdint>
#include <optional>

namespace deziva {

class TExpToken;

// The type a node is given: type, subtype, size and scale.
struct TNodeType {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Scale = 0;
  bool operator==(const TNodeType&) const = default;
};

// Only the low seven bits of an operator code select the operation.
constexpr uint8_t OperatorOf(uint8_t code) {
  return code & 0x7F;
}
constexpr bool IsComparisonOperator(uint8_t code) {
  return OperatorOf(code) >= 3 && OperatorOf(code) <= 8;
}

// The result type of a unary operator (NOT, unary minus or plus) on an operand of this type;
// nullopt when the operand is not accepted.
std::optional<TNodeType> UnaryResultType(uint8_t code, const TNodeType& operand);
// The result type of a binary operator; the pair is tried as given and then swapped. nullopt when
// the pair is not accepted. A string result's size is left size + right size - 1.
std::optional<TNodeType> BinaryResultType(uint8_t code, const TNodeType& left, const TNodeType& right);

void ApplyUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result);
// localeId selects the collation of string comparisons (case-sensitive, whole strings).
void ApplyBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, uint32_t localeId,
                         TExpToken& result);
// = (3) or <> (4) over the first `count` characters (0: the whole strings), optionally without
// regard to case. NULL rules as for = and <>; a type-0 operand that is not NULL makes = false and
// <> true.
void ComparePartialStrings(uint8_t code, int32_t count, bool caseInsensitive, uint32_t localeId,
                           TExpToken& result, const TExpToken& left, const TExpToken& right);

// Writes a boolean word (0 or 1) into a result node and clears its NULL flag.
void SetBooleanResult(TExpToken& result, bool value);
// Makes the result node NULL with a zero-filled value.
void SetNullResult(TExpToken& result);

}  // namespace deziva
