/*
 * Checks an expression tree's types and writes the result type, subtype, size and scale into its
 * nodes. Verify sets the shared state (whether NULL passes, whether a condition is wanted, the
 * depth) and starts VerifyNode, which recurses into the operands first and then types the node
 * from them, passing predicates and functions to VerifyPredicate and VerifyFunction. The checks
 * take a type filter that both decides and, on refusal, words the error. The tree changes on the
 * way: text constants facing a date or time become values of that type, and bare Boolean or
 * integer values in a condition become "value = TRUE". CheckAssignment works on nodes whose types
 * are already set.
 */
#include "engine/expr/expression_verifier.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_limits.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_convert.h"
#include "engine/expr/value_resolver.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"

namespace deziva {

// Which (type, subtype) pairs a check accepts.
struct TExpressionVerifier::TTypeFilter {
  // The same predicate decides a check and is then run over TypeNames to list the accepted types,
  // so a message can't drift away from the rule it reports.
  std::function<bool(uint8_t type, uint8_t subType)> Accepts;
};

namespace {

using TFilter = std::function<bool(uint8_t, uint8_t)>;

// The names of the expected-type message, in their fixed order.
struct TTypeName {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
};
// Besides naming types in messages, this table is the set of partner types CheckBinaryOperands
// tries. A type missing here is neither listed in an error nor considered as a possible other
// operand.
constexpr TTypeName TypeNames[] = {
    {"FixedChar", ftString, fstFixedChar},
    {"GUID", ftString, fstGuid},
    {"String", ftString, fstNone},
    {"Bytes", ftBytes, fstNone},
    {"VarBytes", ftVarBytes, fstNone},
    {"Boolean", ftBoolean, fstNone},
    {"SmallInt", ftSmallInt, fstNone},
    {"Word", ftWord, fstNone},
    {"AutoInc", ftInteger, fstAutoInc},
    {"Integer", ftInteger, fstNone},
    {"LargeInt", ftLargeInt, fstNone},
    {"Currency", ftFloat, fstMoney},
    {"Float", ftFloat, fstNone},
    {"BCD", ftBcd, fstNone},
    {"Date", ftDate, fstNone},
    {"Time", ftTime, fstNone},
    {"Timestamp", ftTimeStamp, fstNone},
    {"Memo", ftBlob, fstMemo},
    {"Graphic", ftBlob, fstGraphic},
    {"BLOB", ftBlob, fstNone},
};

// Entry i belongs to bit i of the mask RaiseExpectedKind receives, so the order must follow the
// bit values of the kind flags.
constexpr const char* KindNames[] = {
    "unary operator", "binary operator", "compare operator", "extended binary operator",
    "column name",    "constant value",  "function name"};

// "a, b, c" with the last blank turned into " or " when there is more than one name.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  if (names.size() > 1) {
    // The comma before the last name stays: NULL, Date and Time give "NULL, Date, or Time". For
    // type names the last blank is the separator, since no name in TypeNames contains a blank.
    const size_t blank = list.rfind(' ');
    list.replace(blank, 1, " or ");
  }
  return list;
}

TNodeType TypeOf(const TExpToken& node) {
  return {node.DataType, node.SubType, node.Size, node.Scale};
}

// Scale falls back to 0 unless it is passed, so a caller that copies a type has to hand over the
// scale as well.
void SetType(TExpToken& node, uint8_t type, uint8_t subType, int32_t size, uint8_t scale = 0) {
  node.DataType = type;
  node.SubType = subType;
  node.Scale = scale;
  node.SetValueSize(size);
}
// For types whose size follows from the type alone; the scale becomes 0.
void SetFixedType(TExpToken& node, uint8_t type, uint8_t subType = fstNone) {
  SetType(node, type, subType, FieldTypeValueSize(type, subType));
}
// The node as argument i: its type, subtype, size and scale, a BLOB giving a memo.
void SetTypeAs(TExpToken& node, const TExpToken* argument) {
  // Without an argument the node keeps the type it had, so a caller may pass the result of
  // GetArgument unchecked. A graphic or plain BLOB argument also gives a memo.
  if (!argument) return;
  const uint8_t subType = argument->DataType == ftBlob ? fstMemo : argument->SubType;
  SetType(node, argument->DataType, subType, argument->Size, argument->Scale);
}

bool IsSubTypeOf(uint8_t subType, std::initializer_list<uint8_t> list) {
  return std::find(list.begin(), list.end(), subType) != list.end();
}
// WIDECHAR strings are not in the list, and of the BLOBs just the memo counts as text.
bool IsTextType(uint8_t t, uint8_t st) {
  return (t == ftString && IsSubTypeOf(st, {fstNone, fstFixedChar, fstGuid})) ||
         (t == ftBlob && st == fstMemo);
}
bool IsNumeric(uint8_t t, uint8_t st) {
  return IsNumericType(t) && IsSubTypeOf(st, {fstNone, fstMoney, fstAutoInc});
}
bool IsIntegerValue(uint8_t t, uint8_t st) {
  return IsIntegerType(t) && IsSubTypeOf(st, {fstNone, fstAutoInc});
}
// The unused subtype parameter gives this the filter's signature, so it can be passed directly as
// a TTypeFilter.
bool IsDateTime(uint8_t t, uint8_t) {
  return t == ftDate || t == ftTime || t == ftTimeStamp;
}
bool IsByteType(uint8_t t) {
  return t == ftBytes || t == ftVarBytes;
}

// The right operands CheckComparable accepts against a left operand of this type.
bool ComparableRight(uint8_t lt, uint8_t lst, uint8_t rt, uint8_t rst) {
  // The relation has a direction: a graphic on the left accepts a memo on the right, but a memo on
  // the left refuses a graphic. This test must come before the general BLOB test below, or a memo
  // could no longer be compared with a string.
  if (lt == ftString || (lt == ftBlob && lst == fstMemo))
    return (rt == ftString && IsSubTypeOf(rst, {fstNone, fstFixedChar, fstGuid})) ||
           (rt == ftBlob && rst == fstMemo);
  // Dates and timestamps mix freely, while a time goes with nothing but a time.
  if (lt == ftDate || lt == ftTimeStamp) return rt == ftDate || rt == ftTimeStamp;
  if (lt == ftBlob) return rt == ftBlob && IsSubTypeOf(rst, {fstNone, fstMemo, fstGraphic});
  if (lt == ftBoolean) return rt == ftBoolean || IsIntegerValue(rt, rst);
  if (IsIntegerType(lt)) return rt == ftBoolean || IsNumeric(rt, rst);
  if (lt == ftFloat || lt == ftBcd) return IsNumericType(rt);
  if (IsByteType(lt)) return IsByteType(rt);
  if (lt == ftTime) return rt == ftTime;
  return false;
}

bool ComparableLeft(uint8_t t, uint8_t st) {
  const bool type = t == ftString || t == ftDate || t == ftBlob || t == ftBoolean || IsNumericType(t) ||
                    IsByteType(t) || t == ftTime || t == ftTimeStamp;
  // Type and subtype are tested independently here. WIDECHAR is absent from the list, which is why
  // CastTargetAllowed adds it separately.
  return type && IsSubTypeOf(st, {fstNone, fstMoney, fstMemo, fstGraphic, fstAutoInc, fstFixedChar, fstGuid});
}

// WIDECHAR is a target as well: its length has a rule of its own in SetTypeSize.
bool CastTargetAllowed(uint8_t t, uint8_t st) {
  return ComparableLeft(t, st) || (t == ftString && st == fstWideChar);
}

bool CastSourceAllowed(uint8_t target, uint8_t t, uint8_t st) {
  // Date and time targets need a source with a plain or FixedChar subtype, so a GUID string is
  // refused although it is a string.
  const bool plainOrChar = IsSubTypeOf(st, {fstNone, fstFixedChar});
  switch (target) {
    case ftDate:
      // A time can't become a date, nor a date a time, but a timestamp target takes either one.
      return plainOrChar && (t == ftString || t == ftDate || IsByteType(t) || t == ftTimeStamp);
    case ftTime:
      return plainOrChar && (t == ftString || IsByteType(t) || t == ftTime || t == ftTimeStamp);
    case ftTimeStamp:
      return plainOrChar &&
             (t == ftString || t == ftDate || IsByteType(t) || t == ftTime || t == ftTimeStamp);
    case ftString:
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
      // Anything can be turned into text or bytes, so no subtype is looked at; SetTypeSize deals
      // with the room needed.
      return true;
    default:  // boolean and numeric targets
      return (t == ftString || t == ftBoolean || IsNumericType(t) || IsByteType(t)) &&
             IsSubTypeOf(st, {fstNone, fstMoney, fstAutoInc, fstFixedChar});
  }
}

// Looks at the constant's type, not at its IsNull flag. A string constant that is null, as '' is,
// still has type ftString and is not matched here.
bool IsNullConstant(const TExpToken* node) {
  return node && node->Kind == nkConstant && node->DataType == ftNull;
}

// Characters a string node holds (a NULL-typed one none).
int64_t TextRoom(const TExpToken& node) {
  // One byte of Size is the terminator, so size 11 holds 10 characters. The lower bound keeps a
  // size of 0 from giving -1.
  return std::max(node.Size - 1, 0);
}

// The length of a string operand: its own for a constant, else the most its size holds.
int64_t LongestText(const TExpToken& node) {
  if (node.Kind == nkConstant && node.DataType == ftString)
    return node.IsNull ? 0 : static_cast<int64_t>(node.StringValue().size());
  return TextRoom(node);
}

// The size that holds every result of REPLACE(from WITH to IN text): each occurrence of the
// shortest search text (a constant's own, else one character) replaced by the longest
// replacement. Bounded by the largest value an expression computes; evaluation refuses more.
int32_t ReplacedSize(const TExpToken& from, const TExpToken& to, const TExpToken& text) {
  const int64_t length = TextRoom(text);
  // An unknown search text is taken as one character because that allows the most occurrences and
  // so the largest result.
  const int64_t search = from.Kind == nkConstant && from.DataType == ftString ? LongestText(from) : 1;
  const int64_t replacement = LongestText(to);
  int64_t longest = length;
  // For text of size 11 (10 characters), a search of 2 and a replacement of 5, growth is 10 / 2 *
  // 3 = 15, so the result needs 25 characters and size 26. With an unknown search text it is 10 *
  // 4 = 40 more, size 51. An empty search constant has length 0, and the test on it also prevents
  // a division by zero.
  if (search > 0 && replacement > search) longest += length / search * (replacement - search);
  // The sum is kept in 64 bits and capped before it is narrowed, so a huge product can't wrap
  // around in the 32-bit size.
  return static_cast<int32_t>(std::min(longest + 1, MaxExpressionValueSize));
}

// The size of the engine's text form of any value of the type (the longest: "-5879610-06-22"
// for a date, "1193:02:47.295" for a time, "-1.23456789012345E-308" for a float).
int32_t TextFormSize(const TExpToken& source) {
  // The fixed sizes are the longest text plus one for the terminator: "-32768" has 6 characters
  // and gives 7, and the longest timestamp is 14 + 1 + 12 = 27 characters and gives 28.
  switch (source.DataType) {
    case ftBoolean:
      return 6;  // "False"
    case ftSmallInt:
      return 7;  // "-32768"
    case ftWord:
      return 6;
    case ftInteger:
      return 12;
    case ftLargeInt:
      return 21;
    case ftFloat:
      return 23;
    case ftBcd:
      return 22;  // "-922337203685477.5808"
    case ftDate:
    case ftTime:
      return 15;
    case ftTimeStamp:
      return 28;  // a date, a blank and a time within its day
    case ftBytes:
    case ftVarBytes:
      // Byte values carry no terminator in their size, so one is added here; the string sizes in
      // the default branch already include theirs.
      return source.Size + 1;  // the bytes as characters
    case ftBlob:
      return MaxValueBufferSize;  // the longest plain string
    default:
      return std::max(source.Size, 1);
  }
}

// A text in the engine's literal form converted to a date, time or timestamp; false when invalid.
bool ConvertDateTimeText(const std::string& text, uint8_t type, std::vector<uint8_t>& value) {
  // The buffer is both input and output: it goes in as zero-terminated text and comes back holding
  // the converted value. It is therefore at least one byte longer than the text and never shorter
  // than 16 bytes.
  value.assign(std::max<size_t>(text.size() + 1, 16), 0);
  std::memcpy(value.data(), text.data(), text.size());
  return TextToDateTimeValue(value, type);
}

// Takes its position and query from the node it is made for, so an error about the added constant
// still points into the user's text.
std::unique_ptr<TExpToken> TrueConstant(const TExpToken& at) {
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->Text = "TRUE";
  node->Line = at.Line;
  node->Column = at.Column;
  node->Query = at.Query;
  node->SetBooleanValue(true);
  return node;
}

}  // namespace

TExpressionVerifier::TExpressionVerifier(uint16_t errorCode, std::string contextText)
    : ErrorCode(errorCode), ContextText(std::move(contextText)) {}

// The entry point for a whole tree. It sets the three members the recursion relies on, so nothing
// from an earlier run, including a CheckAssignment that switched NULL on, carries over.
void TExpressionVerifier::Verify(TExpToken& root, bool nullAllowed, bool conditionContext) {
  FNullAllowed = nullAllowed;
  FConditionContext = conditionContext;
  FDepth = 0;
  VerifyNode(root, nullptr);
}

void TExpressionVerifier::VerifyCondition(TExpToken& root) {
  Verify(root, true, true);
  // By now WrapBareCondition has turned a lone integer constant into a Boolean comparison, so
  // requiring Boolean here doesn't refuse it. A NULL root passes because Verify was told to allow
  // NULL.
  CheckFilter(root, {[](uint8_t t, uint8_t) { return t == ftBoolean; }});
}

// Both nodes must already have their types. The value may be rewritten in place when it is a text
// constant for a date, time or timestamp column.
void TExpressionVerifier::CheckAssignment(const TExpToken& column, TExpToken& value) {
  if (value.Kind == nkConstant && value.IsNull) return;  // NULL, and '' which reads as NULL
  FNullAllowed = true;
  // Has to come before the comparison check: a date column does not accept a string, so the text
  // '2001-02-03' passes only after it has become a date.
  ConvertDateTimeConstant(column, value);
  CheckComparable(column, value);
}

// ---- messages ----

void TExpressionVerifier::RaiseError(int32_t line, int32_t column, const std::string& message) const {
  RaiseEngineError(ErrorCode, {.DatabaseName = DatabaseName,
                               .TableName = TableName,
                               .Message = message + " in " + ContextText,
                               .Line = line,
                               .Column = column});
}

// Reports at the last token of the node's subtree, falling back to the node itself when
// RightmostToken finds none. RaiseExpected, in contrast, uses the node's own position.
void TExpressionVerifier::RaiseErrorAtToken(const TExpToken& node, const std::string& message) const {
  const TExpToken* at = RightmostToken(&node);
  if (!at) at = &node;
  RaiseError(at->Line, at->Column, message);
}

void TExpressionVerifier::RaiseExpected(const TExpToken& node, const std::string& what) const {
  RaiseError(node.Line, node.Column, "Expected " + what + " but instead found " + node.Text);
}

// NULL heads the list whatever FNullAllowed says. For the IsDateTime filter the text reads
// "Expected NULL, Date, Time, or Timestamp expression but instead found ...".
void TExpressionVerifier::RaiseExpectedType(const TExpToken& node, const TTypeFilter& filter) const {
  std::vector<std::string> names{"NULL"};
  for (const TTypeName& name : TypeNames)
    if (filter.Accepts(name.Type, name.SubType)) names.emplace_back(name.Name);
  RaiseExpected(node, JoinNames(names) + " expression");
}

void TExpressionVerifier::RaiseExpectedKind(const TExpToken& node, uint8_t kinds) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(KindNames); ++i)
    if (kinds & (1u << i)) names.emplace_back(KindNames[i]);
  RaiseExpected(node, JoinNames(names));
}

// ---- checks ----

bool TExpressionVerifier::IsNullType(const TExpToken& node) const {
  // When NULL is not allowed, an ftNull node is judged by the filter like any other type.
  return FNullAllowed && node.DataType == ftNull;
}

void TExpressionVerifier::CheckFilter(const TExpToken& node, const TTypeFilter& filter) const {
  if (IsNullType(node) || filter.Accepts(node.DataType, node.SubType)) return;
  RaiseExpectedType(node, filter);
}

void TExpressionVerifier::CheckText(const TExpToken& node) const {
  CheckFilter(node, {IsTextType});
}
void TExpressionVerifier::CheckNumeric(const TExpToken& node) const {
  CheckFilter(node, {IsNumeric});
}
void TExpressionVerifier::CheckInteger(const TExpToken& node) const {
  CheckFilter(node, {IsIntegerValue});
}
void TExpressionVerifier::CheckCondition(const TExpToken& node) const {
  // A condition may be an integer as well as a Boolean, but a Boolean must have no subtype.
  CheckFilter(node,
              {[](uint8_t t, uint8_t st) { return t == ftBoolean ? st == fstNone : IsIntegerValue(t, st); }});
}

void TExpressionVerifier::CheckUnaryOperand(const TExpToken& node, const TExpToken& operand) const {
  const uint8_t code = node.Code;
  // Operators are probed through UnaryResultType, where no result means the operand is refused. A
  // filter knows just type and subtype, so the type's standard size and scale 0 stand in for the
  // rest.
  CheckFilter(operand, {[code](uint8_t t, uint8_t st) {
                return UnaryResultType(code, {t, st, FieldTypeValueSize(t, st), 0}).has_value();
              }});
}

// Either returns with the operands accepted or raises an error at the operand to blame. VerifyNode
// depends on this: if BinaryResultType has no answer after this call, one operand is NULL.
void TExpressionVerifier::CheckBinaryOperands(uint8_t code, const TExpToken& left,
                                              const TExpToken& right) const {
  if (IsNullType(left) || IsNullType(right)) {
    // A NULL operand leaves only the other side to check: it must take part in the operator at all.
    const TExpToken& other = IsNullType(left) ? right : left;
    // With two NULL operands the other side is NULL too, and CheckFilter lets it pass without
    // trying any partner.
    CheckFilter(
        other, {[code](uint8_t t, uint8_t st) {
          const TNodeType a{t, st, FieldTypeValueSize(t, st), 0};
          // One matching partner is enough. The operator's own rules decide, so new rules in
          // BinaryResultType take effect here without a change.
          for (const TTypeName& n : TypeNames)
            if (BinaryResultType(code, a, {n.Type, n.SubType, FieldTypeValueSize(n.Type, n.SubType), 0}))
              return true;
          return false;
        }});
    return;
  }
  if (BinaryResultType(code, TypeOf(left), TypeOf(right))) return;
  // The left operand is acceptable when some right operand goes with it; else the right is wrong.
  const TTypeFilter leftFilter{[code](uint8_t t, uint8_t st) {
    const TNodeType a{t, st, FieldTypeValueSize(t, st), 0};
    for (const TTypeName& n : TypeNames)
      if (BinaryResultType(code, a, {n.Type, n.SubType, FieldTypeValueSize(n.Type, n.SubType), 0}))
        return true;
    return false;
  }};
  // Returns only if the left operand could work with some partner. The mismatch then lies with the
  // right operand, and the next error lists what would go with this left one.
  CheckFilter(left, leftFilter);
  const TNodeType l = TypeOf(left);
  // The left operand keeps its real size and scale in the probe, while the candidates for the
  // right use the standard size of their type.
  RaiseExpectedType(right, {[code, l](uint8_t t, uint8_t st) {
                      return BinaryResultType(code, l, {t, st, FieldTypeValueSize(t, st), 0}).has_value();
                    }});
}

void TExpressionVerifier::CheckComparable(const TExpToken& left, const TExpToken& right) const {
  CheckFilter(left, {ComparableLeft});
  // A NULL on the left compares with anything. Without this return the right side would be
  // refused, as ComparableRight has no branch for ftNull.
  if (IsNullType(left)) return;
  const uint8_t lt = left.DataType, lst = left.SubType;
  CheckFilter(right, {[lt, lst](uint8_t t, uint8_t st) { return ComparableRight(lt, lst, t, st); }});
}

void TExpressionVerifier::CheckCastable(const TExpToken& source, const TExpToken& cast) const {
  // The cast node itself already carries the target type. An impossible target is reported first,
  // at the cast, before its source is looked at.
  CheckFilter(cast, {CastTargetAllowed});
  const uint8_t target = cast.DataType;
  CheckFilter(source, {[target](uint8_t t, uint8_t st) { return CastSourceAllowed(target, t, st); }});
}

void TExpressionVerifier::ConvertDateTimeConstant(const TExpToken& model, TExpToken& other) const {
  // Does nothing unless the model is a date, time or timestamp and the other node is a string
  // constant, so callers may pass any pair.
  if (!IsDateTime(model.DataType, 0) || other.Kind != nkConstant || other.DataType != ftString) return;
  // A null string constant has no text to convert; it just takes the model's type below.
  if (!other.IsNull) {
    std::vector<uint8_t> value;
    if (!ConvertDateTimeText(other.StringValue(), model.DataType, value))
      RaiseExpectedType(other, {IsDateTime});
    // Room is made first, then the old text is cleared, then the converted bytes are copied in.
    // Value() must not be filled before the node is large enough for the new type.
    other.SetValueSize(std::max(model.Size, FieldTypeValueSize(model.DataType, fstNone)));
    other.ClearValue();
    std::memcpy(other.Value(), value.data(),
                static_cast<size_t>(FieldTypeValueSize(model.DataType, fstNone)));
  }
  // The type changes last, because the text is read above while the node is still a string and a
  // failed conversion must report it as it was.
  SetType(other, model.DataType, model.SubType, FieldTypeValueSize(model.DataType, fstNone), model.Scale);
}

// At most one of the two calls changes anything: a conversion needs a date or time on one side and
// a string constant on the other. Two strings stay strings.
void TExpressionVerifier::ConvertBothWays(TExpToken& a, TExpToken& b) const {
  ConvertDateTimeConstant(a, b);
  ConvertDateTimeConstant(b, a);
}

// Sets the size, and for BCD the scale, of a CAST whose type is already in the node. Argument 0 is
// the source, 1 the optional length and 2 the optional scale.
void TExpressionVerifier::SetTypeSize(TExpToken& cast) const {
  TExpToken* source = cast.GetArgument(0);
  TExpToken* length = cast.GetArgument(1);
  TExpToken* scale = cast.GetArgument(2);
  const std::string lengthMessage =
      "Length argument must be greater than 0 and less than or equal to " + std::to_string(MaxCastLength);
  // The argument's value is read right here during verification, after the check that it is an
  // integer.
  auto lengthOf = [&](TExpToken& argument) {
    CheckInteger(argument);
    return NumericValueAsInteger(argument.DataType, argument.ValueBuffer());
  };
  const int32_t sourceSize = source ? source->Size : 0;
  switch (cast.DataType) {
    case ftString:
      if (cast.SubType == fstGuid) {
        cast.SetValueSize(39);
      } else if (length) {
        const int64_t n = lengthOf(*length);
        // A WIDECHAR character counts double against the limit: a length of 10 uses 20 of it,
        // although the size set below is 10 + 1 = 11.
        const int64_t room = cast.SubType == fstWideChar ? 2 * n : n;
        if (room < 1 || room > MaxCastLength) RaiseErrorAtToken(*length, lengthMessage);
        cast.SetValueSize(static_cast<int32_t>(n) + 1);
      } else if (source && source->DataType != ftString) {
        // Without a length the text of every value of the source fits.
        cast.SetValueSize(TextFormSize(*source));
      } else {
        // String to string without a length keeps the source's size, with at least one byte for
        // the terminator even when there is no source or its size is 0.
        cast.SetValueSize(std::max(sourceSize, 1));
      }
      break;
    case ftBlob:
      cast.SetValueSize(sourceSize);
      break;
    case ftBcd:
      cast.SetValueSize(34);
      // The scale is applied only when a length comes with it; otherwise the node keeps the scale
      // it has. The length itself does not alter the size.
      if (length && scale) {
        const int32_t places = lengthOf(*scale);
        if (places < 0 || places > MaxBcdScale)
          RaiseErrorAtToken(*scale,
                            "Scale argument must be an integer less than or equal to 4 but greater than or "
                            "equal to 0");
        cast.Scale = static_cast<uint8_t>(places);
      }
      break;
    case ftBytes:
    case ftVarBytes: {
      // Without a length the source's size is used, and it must meet the same limits. A bad size
      // is then reported at the cast, as there is no length argument to point to.
      const int64_t n = length ? lengthOf(*length) : sourceSize;
      if (n < 1 || n > MaxCastLength) RaiseErrorAtToken(length ? *length : cast, lengthMessage);
      cast.SetValueSize(static_cast<int32_t>(n));
      break;
    }
    default:
      cast.SetValueSize(FieldTypeValueSize(cast.DataType, cast.SubType));
      break;
  }
}

// Gives a node with several possible results one common type. Arguments before first, such as the
// condition of IF, take no part. Fails if all alternatives are NULL constants, since no type could
// be derived from them.
void TExpressionVerifier::UnifyAlternatives(TExpToken& node, const char* name, size_t first) {
  bool anyValue = false;
  for (size_t i = first; i < node.ArgumentCount(); ++i)
    anyValue = anyValue || !IsNullConstant(node.GetArgument(i));
  if (!anyValue) {
    const TExpToken* at = node.GetArgument(first);
    RaiseErrorAtToken(at ? *at : node, std::string("At least one of the ") + name + " expression " +
                                           "arguments must be a non-NULL value");
  }
  // NULL alternatives are fine here even where the caller forbids NULL. The setting is put back
  // after the loop because the rest of the tree is still to be checked under it.
  const bool savedNullAllowed = FNullAllowed;
  FNullAllowed = true;
  for (size_t i = first; i + 1 < node.ArgumentCount(); ++i) {
    TExpToken& a = *node.GetArgument(i);
    TExpToken& b = *node.GetArgument(i + 1);
    // Converting before comparing lets a text constant next to a date alternative become a date.
    // Neighbours are handled in order, so the result of one pair is the input of the next.
    ConvertBothWays(a, b);
    CheckComparable(a, b);
  }
  FNullAllowed = savedNullAllowed;
  const TExpToken* chosen = node.GetArgument(first);
  for (size_t i = first; i < node.ArgumentCount(); ++i) {
    const TExpToken* a = node.GetArgument(i);
    // A later alternative replaces the chosen one if its size or its scale is larger. For strings
    // of sizes 5, 9 and 7 the second is chosen and stays, as 7 is not above 9. NULL constants
    // can't win this way; one can only be the starting choice.
    if (i == first || a->Size > chosen->Size || a->Scale > chosen->Scale) {
      if (!IsNullConstant(a) || i == first) chosen = a;
    }
  }
  // A leading NULL constant gives way to the first typed alternative.
  if (IsNullConstant(chosen)) {
    for (size_t i = first; i < node.ArgumentCount(); ++i)
      if (!IsNullConstant(node.GetArgument(i))) {
        chosen = node.GetArgument(i);
        break;
      }
  }
  // Type, subtype, size and scale all come from one alternative rather than being combined from
  // several.
  SetType(node, chosen->DataType, chosen->SubType, chosen->Size, chosen->Scale);
  // A memo among strings may be longer than any string: the common type is a memo.
  for (size_t i = first; i < node.ArgumentCount(); ++i)
    if (node.DataType == ftString && node.GetArgument(i)->DataType == ftBlob)
      SetType(node, ftBlob, fstMemo, node.Size);
  WrapBareCondition(node);
}

// In a condition, a Boolean or integer value standing alone is rewritten as "value = TRUE", so
// "Active AND X = 3" becomes "Active = TRUE AND X = 3". Runs once the node has its type; the
// parent's own checks come later and see a Boolean comparison.
void TExpressionVerifier::WrapBareCondition(TExpToken& node) {
  if (!FConditionContext) return;
  const uint8_t t = node.DataType;
  if (t != ftBoolean && !IsIntegerType(t)) return;
  const TExpToken* parent = node.Parent;
  // Wraps only at the root or directly under NOT, AND or OR. Under any other parent the value is
  // an operand or argument, like X in "X = 3", and must keep its type.
  if (parent && !((parent->Kind == nkUnary && OperatorOf(parent->Code) == opNot) ||
                  (parent->Kind == nkBinary &&
                   (OperatorOf(parent->Code) == opAnd || OperatorOf(parent->Code) == opOr))))
    return;
  // The node's content moves into a new left operand; the node becomes "content = TRUE".
  auto left = std::make_unique<TExpToken>();
  // The content moves and the node object stays, so the parent's pointer and references held by
  // callers remain valid and now see the comparison.
  left->Assign(node);
  left->Line = node.Line;
  left->Column = node.Column;
  left->Origin = node.Origin;
  left->Left = std::move(node.Left);
  left->Right = std::move(node.Right);
  left->Arguments = std::move(node.Arguments);
  left->Parent = &node;
  // The moved children still name the old node as their parent and must be redirected to the new
  // left operand, which now owns them.
  if (left->Left) left->Left->Parent = left.get();
  if (left->Right) left->Right->Parent = left.get();
  for (auto& argument : left->Arguments)
    if (argument) argument->Parent = left.get();
  auto right = TrueConstant(node);
  right->Parent = &node;
  node.Arguments.clear();
  node.Kind = nkBinary;
  node.Code = opEqual;
  node.Text = "=";
  node.ColumnName.clear();
  node.TableName.clear();
  // The column binding now lives in the left operand; leaving it here would make the comparison
  // look like a column.
  node.Source = nullptr;
  node.FieldNumber = 0;
  node.IsNull = false;
  SetFixedType(node, ftBoolean);
  node.ClearValue();
  node.Left = std::move(left);
  node.Right = std::move(right);
}

// ---- nodes ----

void TExpressionVerifier::VerifyNode(TExpToken& node, TExpToken* parent) {
  // The destructor lowers the depth on every way out, including an error raised further down.
  struct TDepth {
    int32_t& Depth;
    explicit TDepth(int32_t& depth) : Depth(++depth) {}
    ~TDepth() { --Depth; }
  } depth(FDepth);
  // Checked before descending, so a deeply nested expression ends in an error instead of
  // exhausting the call stack.
  if (FDepth > MaxExpressionDepth) RaiseError(node.Line, node.Column, "Expression too complex");
  node.Parent = parent;
  switch (node.Kind) {
    case nkUnary: {
      if (!node.Left) RaiseExpected(node, "expression");
      VerifyNode(*node.Left, &node);
      CheckUnaryOperand(node, *node.Left);
      // NOT gives a Boolean even for an integer operand; the other unary operators keep their
      // operand's type.
      if (OperatorOf(node.Code) == opNot)
        SetFixedType(node, ftBoolean);
      else
        SetType(node, node.Left->DataType, node.Left->SubType, node.Left->Size, node.Left->Scale);
      break;
    }
    case nkBinary:
    case nkCompare: {
      if (!node.Left || !node.Right) RaiseExpected(node, "expression");
      VerifyNode(*node.Left, &node);
      VerifyNode(*node.Right, &node);
      // Must run before the operand check, so that a date column compared with a text constant is
      // judged as date against date.
      ConvertBothWays(*node.Left, *node.Right);
      CheckBinaryOperands(node.Code, *node.Left, *node.Right);
      if (auto type = BinaryResultType(node.Code, TypeOf(*node.Left), TypeOf(*node.Right))) {
        SetType(node, type->DataType, type->SubType, type->Size, type->Scale);
      } else if (IsComparisonOperator(node.Code) || OperatorOf(node.Code) == opAnd ||
                 OperatorOf(node.Code) == opOr) {
        // Reached with a NULL operand: a comparison, AND or OR is Boolean whatever its operands
        // are.
        SetFixedType(node, ftBoolean);
      } else {
        // A NULL operand: the node takes the other operand's type (NULL when both are NULL).
        const TExpToken& typed = node.Left->DataType != ftNull ? *node.Left : *node.Right;
        SetType(node, typed.DataType, typed.SubType, typed.Size, typed.Scale);
      }
      break;
    }
    case nkExtended:
      VerifyPredicate(node);
      break;
    case nkColumn:
      // "*" stands for no single field, so it is neither resolved nor wrapped. Without a binder
      // columns keep the type they came with.
      if (node.ColumnName != "*" && FBinder) {
        if (!FBinder->ResolveColumn(node)) RaiseExpectedKind(node, kfColumn);
        WrapBareCondition(node);
      }
      break;
    case nkConstant:
      WrapBareCondition(node);
      break;
    case nkFunction:
      VerifyFunction(node);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyPredicate(TExpToken& node) {
  const uint8_t code = OperatorOf(node.Code);
  // Argument 0 is the tested value; the remaining ones are what it is tested against.
  TExpToken* first = node.GetArgument(0);
  if (!first) RaiseExpected(node, "expression");
  if (code == opInSelect || code == opNotInSelect) {
    // The sub-select is bound and typed by the statement that runs it.
    VerifyNode(*first, &node);
    // Only the parent link is set; the sub-select is not descended into.
    if (TExpToken* sub = node.GetArgument(1)) sub->Parent = &node;
  } else {
    for (auto& argument : node.Arguments)
      if (argument) VerifyNode(*argument, &node);
    if (code == opLike || code == opNotLike) {
      for (auto& argument : node.Arguments)
        if (argument) CheckText(*argument);
    } else {
      // Each further argument must be comparable for equality with the first. The first may change
      // on the way: a text constant tested against a date column becomes a date at i = 1, and a
      // text constant at i = 2 is then converted as well.
      for (size_t i = 1; i < node.ArgumentCount(); ++i) {
        TExpToken& other = *node.GetArgument(i);
        ConvertBothWays(*first, other);
        CheckBinaryOperands(opEqual, *first, other);
      }
    }
  }
  SetFixedType(node, ftBoolean);
}

// Checks the arguments a function takes and derives its result type. The arguments are verified
// first with the function as parent, so bare Boolean arguments are not wrapped into comparisons.
void TExpressionVerifier::VerifyFunction(TExpToken& node) {
  for (auto& argument : node.Arguments)
    if (argument) VerifyNode(*argument, &node);
  const size_t count = node.ArgumentCount();
  // For required arguments: a missing one is reported at the function itself.
  auto arg = [&](size_t i) -> TExpToken& {
    TExpToken* a = node.GetArgument(i);
    if (!a) RaiseExpected(node, "expression");
    return *a;
  };
  // Checks arguments from up to but not including to, cut off at the actual count. That is how
  // optional ones work: SUBSTRING with two arguments has only index 1 checked as an integer.
  auto checkAll = [&](void (TExpressionVerifier::*check)(const TExpToken&) const, size_t from, size_t to) {
    for (size_t i = from; i < std::min(to, count); ++i) (this->*check)(arg(i));
  };
  const uint8_t code = node.Code;
  switch (code) {
    case fnCount:
      SetFixedType(node, ftInteger);
      break;
    case fnMin:
    case fnMax: {
      TExpToken& a = arg(0);
      CheckFilter(a, {[](uint8_t t, uint8_t) {
                    return t == ftString || t == ftDate || IsNumericType(t) || t == ftTime ||
                           t == ftTimeStamp;
                  }});
      // A NULL argument offers no type to take over, so the result is Float, as it is for the sums
      // below.
      if (a.DataType == ftNull)
        SetFixedType(node, ftFloat);
      else
        SetType(node, a.DataType, a.SubType == fstAutoInc ? fstNone : a.SubType, a.Size, a.Scale);
      break;
    }
    case fnSum:
    case fnRunSum:
    case fnAvg: {
      TExpToken& a = arg(0);
      if (code == fnAvg)
        CheckFilter(a, {[](uint8_t t, uint8_t) {
                      return t == ftDate || IsNumericType(t) || t == ftTime || t == ftTimeStamp;
                    }});
      else
        CheckNumeric(a);
      // A sum can leave the range of its argument's type, so SmallInt and Word widen to Integer
      // and Integer to LargeInt. Other types stay as they are. AVG shares these rules.
      if (a.DataType == ftSmallInt || a.DataType == ftWord)
        SetFixedType(node, ftInteger);
      else if (a.DataType == ftInteger)
        SetFixedType(node, ftLargeInt);
      else if (a.DataType == ftNull)
        SetFixedType(node, ftFloat);
      else
        SetTypeAs(node, &a);
      break;
    }
    case fnStdDev:
      CheckNumeric(arg(0));
      SetFixedType(node, ftFloat);
      break;
    case fnUpper:
    case fnLower:
      CheckText(arg(0));
      SetTypeAs(node, &arg(0));
      break;
    case fnSubstring:
      CheckText(arg(0));
      checkAll(&TExpressionVerifier::CheckInteger, 1, 3);
      // A part of a text is never longer than the text, so the argument's size is enough.
      SetTypeAs(node, &arg(0));
      break;
    case fnReplace:
      checkAll(&TExpressionVerifier::CheckText, 0, 3);
      // The text to change is the third argument, after the search text and the replacement. A
      // memo result keeps the size of that text; only strings are resized.
      SetTypeAs(node, &arg(2));
      if (node.DataType == ftString) node.SetValueSize(ReplacedSize(arg(0), arg(1), arg(2)));
      break;
    case fnPos:
    case fnOccurs:
      checkAll(&TExpressionVerifier::CheckText, 0, 2);
      SetFixedType(node, ftInteger);
      break;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
      checkAll(&TExpressionVerifier::CheckText, 0, 2);
      // The text is the second argument; the first holds what to trim.
      SetTypeAs(node, &arg(1));
      break;
    case fnLength:
      CheckText(arg(0));
      SetFixedType(node, ftInteger);
      break;
    case fnLeft:
    case fnRight:
      CheckText(arg(0));
      CheckInteger(arg(1));
      SetTypeAs(node, &arg(0));
      break;
    case fnRepeat: {
      TExpToken& s = arg(0);
      TExpToken& n = arg(1);
      CheckText(s);
      CheckInteger(n);
      SetTypeAs(node, &s);
      if (n.Kind == nkConstant && !n.IsNull) {
        // A negative count is taken as 0, which leaves size 1, an empty text.
        const int64_t times = std::max<int64_t>(NumericValueAsInteger(n.DataType, n.ValueBuffer()), 0);
        // A string of size 11 repeated 3 times needs 10 * 3 + 1 = 31: the terminator is counted
        // once. 64 bits keep the product from overflowing before the limit is tested.
        const int64_t size = static_cast<int64_t>(std::max(s.Size - 1, 0)) * times + 1;
        if (size > MaxExpressionValueSize) RaiseErrorAtToken(n, ValueTooLargeMessage("REPEAT"));
        node.SetValueSize(static_cast<int32_t>(size));
      } else if (node.DataType == ftString) {
        // A count known only at run time: as long as a string goes; evaluation refuses more.
        node.SetValueSize(std::max(s.Size, MaxValueBufferSize));
      }
      break;
    }
    case fnConcat: {
      TExpToken& a = arg(0);
      TExpToken& b = arg(1);
      CheckText(a);
      CheckText(b);
      const bool blob = a.DataType == ftBlob || b.DataType == ftBlob;
      // A NULL-typed operand (size 0) adds nothing and takes no terminator with it.
      const int64_t size = static_cast<int64_t>(std::max(a.Size, 1)) + std::max(b.Size, 1) - 1;
      if (size > MaxExpressionValueSize) RaiseErrorAtToken(node, ValueTooLargeMessage("CONCAT"));
      SetType(node, blob ? ftBlob : ftString, blob ? fstMemo : fstNone,
              static_cast<int32_t>(std::max<int64_t>(size, 1)));
      break;
    }
    case fnCast: {
      TExpToken& source = arg(0);
      // A NULL constant can be cast to anything, so it skips the check; the size still has to be
      // set.
      if (!IsNullConstant(&source)) CheckCastable(source, node);
      SetTypeSize(node);
      WrapBareCondition(node);
      break;
    }
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
      CheckNumeric(arg(0));
      SetFixedType(node, ftInteger);
      break;
    case fnIf:
      CheckCondition(arg(0));
      // Argument 0 is the condition and is left out of the common type.
      UnifyAlternatives(node, "IF", 1);
      break;
    case fnCoalesce:
      UnifyAlternatives(node, "COALESCE", 0);
      break;
    case fnIfNull:
      // Argument 0 is verified like the others but neither compared with the alternatives nor used
      // for the result type.
      UnifyAlternatives(node, "IFNULL", 1);
      break;
    case fnAbs:
      CheckNumeric(arg(0));
      SetTypeAs(node, &arg(0));
      break;
    case fnRound:
    case fnTruncate:
      CheckNumeric(arg(0));
      if (count > 1) CheckInteger(arg(1));
      SetTypeAs(node, &arg(0));
      break;
    case fnMod: {
      CheckInteger(arg(0));
      CheckInteger(arg(1));
      // LargeInt on either side makes the result LargeInt.
      const bool wide = arg(0).DataType == ftLargeInt || arg(1).DataType == ftLargeInt;
      SetFixedType(node, wide ? ftLargeInt : ftInteger);
      break;
    }
    case 76:
    case 86:
      CheckNumeric(arg(0));
      CheckNumeric(arg(1));
      SetFixedType(node, ftFloat);
      break;
    case 77:
    case 82:
      CheckNumeric(arg(0));
      SetFixedType(node, ftLargeInt);
      break;
    case fnPi:
      SetFixedType(node, ftFloat);
      break;
    case fnRand:
      if (count > 0) CheckInteger(arg(0));
      SetFixedType(node, ftFloat);
      break;
    case 89:
      CheckNumeric(arg(0));
      SetFixedType(node, ftInteger);
      break;
    case fnTextSearch:
    case fnTextOccurs:
      CheckText(arg(0));
      CheckText(arg(1));
      // The searched text must be a column itself; an expression that merely yields text is
      // refused.
      if (arg(1).Kind != nkColumn) RaiseExpectedKind(arg(1), kfColumn);
      if (code == fnTextSearch) {
        SetFixedType(node, ftBoolean);
        WrapBareCondition(node);
      } else {
        SetFixedType(node, ftInteger);
      }
      break;
    case fnLastAutoInc:
    case fnIdentCurrent:
      CheckText(arg(0));
      // The name is read during verification, so it has to be a constant.
      if (arg(0).Kind != nkConstant) RaiseExpectedKind(arg(0), kfConstant);
      SetFixedType(node, ftInteger);
      // A source that is already attached is kept.
      if (node.Source == nullptr && FBinder != nullptr) FBinder->AttachAutoIncSource(node, arg(0).StringValue());
      break;
    case fnCustom: {
      // If the lookup is not set or doesn't know the name, the arguments go unchecked and the node
      // keeps its declared type.
      const TCustomFunction* function = FindCustomFunction ? FindCustomFunction(node.Text) : nullptr;
      if (function) {
        for (size_t i = 0; i < std::min<size_t>(function->ParamCount, count); ++i) {
          // A temporary node plays the parameter as the left side of the comparison check. It
          // carries the function's name and position so that an error on that side points to the
          // call.
          TExpToken model;
          model.Text = node.Text;
          model.Line = node.Line;
          model.Column = node.Column;
          SetFixedType(model, function->Params[i].DataType, function->Params[i].SubType);
          CheckComparable(model, arg(i));
        }
      }
      // The return type is already in the node; only a size not given yet is filled in from it.
      if (node.Size == 0) node.SetValueSize(FieldTypeValueSize(node.DataType, node.SubType));
      WrapBareCondition(node);
      break;
    }
    case fnNullIf: {
      // Runs before the third argument is appended, otherwise that Boolean would be compared with
      // the two values.
      UnifyAlternatives(node, "NULLIF", 0);
      auto equal = std::make_unique<TExpToken>();
      equal->Kind = nkConstant;
      equal->Parent = &node;
      SetFixedType(*equal, ftBoolean);
      // Leaves exactly two operands followed by a Boolean constant node, whose value is not set
      // here.
      node.Arguments.resize(2);
      node.Arguments.push_back(std::move(equal));
      break;
    }
    case fnCase:
      // The second argument was verified above, so its type is final and can be taken over.
      SetTypeAs(node, node.GetArgument(1));
      break;
    case fnCaseConditions:
      checkAll(&TExpressionVerifier::CheckCondition, 0, count);
      break;
    case fnCaseResults:
      UnifyAlternatives(node, "CASE..THEN", 0);
      break;
    case fnCurrentDate:
    case fnCurrentTime:
    case fnCurrentTimestamp:
      // The node's type already tells which of the three it is; this adds the standard size and
      // clears subtype and scale.
      SetFixedType(node, node.DataType);
      break;
    case fnCurrentGuid:
      SetFixedType(node, ftString, fstGuid);
      break;
    default:
      if (code >= fnExtractYear && code <= fnExtractMSecond) {
        TExpToken& a = arg(0);
        if (a.Kind == nkConstant && a.DataType == ftString && !a.IsNull) {
          // A text argument is read as a date, else a time, else a timestamp.
          std::vector<uint8_t> value;
          const std::string text = a.StringValue();
          uint8_t type = ftNull;
          for (uint8_t candidate : {ftDate, ftTime, ftTimeStamp}) {
            // Each attempt refills the buffer from the text, so a failed one leaves nothing behind
            // for the next candidate.
            if (ConvertDateTimeText(text, candidate, value)) {
              type = candidate;
              break;
            }
          }
          if (type == ftNull) RaiseExpectedType(a, {IsDateTime});
          // Sets the size to that of the type found, and the copy below uses it as its length.
          SetFixedType(a, type);
          a.ClearValue();
          std::memcpy(a.Value(), value.data(), static_cast<size_t>(a.Size));
        }
        // Also covers the arguments not converted above, such as columns, which must already be a
        // date, time or timestamp.
        CheckFilter(a, {IsDateTime});
        SetFixedType(node, ftInteger);
      } else if ((code >= 73 && code <= 75) || (code >= 78 && code <= 81) || code == 83 || code == 84 ||
                 code == 87 || (code >= 90 && code <= 92)) {
        // Codes outside these ranges and without a case above keep the type they came with; their
        // arguments have still been verified.
        CheckNumeric(arg(0));
        SetFixedType(node, ftFloat);
      }
      break;
  }
}

}  // namespace deziva
