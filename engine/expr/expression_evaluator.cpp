/*
 * Evaluates a parsed expression tree against the current record, working bottom up: operands are
 * evaluated first, and a node's result goes into its own value buffer, where the parent reads it.
 * TEvaluator::Evaluate dispatches on the node kind, hands operators to the shared operator
 * routines and computes functions itself, fetching arguments as a function asks for them. The
 * evaluation context supplies what the tree does not hold: column values, the clock, the locale
 * and the custom-function hooks. The DataType, Size and Scale of a result node steer how its
 * result is stored, so they must be set before evaluation. Because results overwrite the tree, two
 * evaluations must not share one tree at the same time.
 */
#include "engine/expr/expression_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_limits.h"
#include "engine/expr/operators.h"
#include "engine/expr/value_convert.h"
#include "engine/expr/value_resolver.h"
#include "engine/storage/bcd_value.h"
#include "engine/storage/dates.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/like_match.h"
#include "engine/storage/numeric.h"
#include "engine/storage/strings.h"
#include "engine/storage/text_format.h"
#include "platform/os/collation.h"
#include "platform/os/os_misc.h"

namespace deziva {

// Source is an untyped pointer, so the cast holds only if the address stored there was that of an
// IAutoIncSource. A node bound to no source gives 0.
int32_t IColumnValues::LastAutoIncValue(const TExpToken& node) {
  return node.Source != nullptr ? static_cast<IAutoIncSource*>(node.Source)->LastAutoIncValue() : 0;
}

std::string IColumnValues::TableNameOf(const TExpToken& column) {
  return column.TableName;
}

namespace {

// Function codes without a name of their own in the tree's header.
namespace fc {
// These codes share one number space with the fn constants of the tree's header, since
// EvaluateFunction tests both in one switch. 85 and 88 are absent here because the header already
// names them fnPi and fnRand.
constexpr uint8_t Acos = 73, Asin = 74, Atan = 75, Atan2 = 76, Ceiling = 77, Cos = 78, Cot = 79, Degrees = 80,
                  Exp = 81, Floor = 82, Log = 83, Log10 = 84, Power = 86, Radians = 87, Sign = 89, Sin = 90,
                  Sqrt = 91, Tan = 92;
// The order of this block matters. EvaluateFunction tests it as the range ExtractYear to
// ExtractMSecond, and ExtractDatePart splits it again: codes up to ExtractDayOfYear need a date,
// codes from ExtractHour need a time.
constexpr uint8_t ExtractYear = 51, ExtractMonth = 52, ExtractWeek = 53, ExtractDay = 54,
                  ExtractDayOfWeek = 55, ExtractDayOfYear = 56, ExtractHour = 57, ExtractMinute = 58,
                  ExtractSecond = 59, ExtractMSecond = 60;
constexpr uint8_t YearsFromMSecs = 61, DaysFromMSecs = 62, HoursFromMSecs = 63, MinsFromMSecs = 64,
                  SecsFromMSecs = 65, MSecsFromMSecs = 66;
}  // namespace fc

// ---- custom-function parameter descriptors ----
// | Offset | Size | Meaning |
// |---|---|---|
// | 0 | 2 | field number (1-based) |
// | 2 | 61 | name: length byte + 60 characters |
// | 164 | 1 | type |
// | 165 | 1 | subtype |
// | 166 | 2 | size |
// | 168 | 1 | scale |
// | 172 | 2 | offset of the parameter's indicator byte in the parameter buffer |
constexpr size_t DescriptorSize = 768;
// DescName is the place of the length byte, so the characters start one byte later, at 3. Bytes of
// a descriptor that no constant here covers reach the function as zero, because CallCustomFunction
// zero-fills the array first.
constexpr size_t DescNumber = 0, DescName = 2, DescType = 164, DescSubType = 165, DescSize = 166,
                 DescScale = 168, DescOffset = 172;
constexpr size_t DescriptorNameLength = 60;

// Reads the system clock in local time and converts it to the engine's day number and milliseconds
// of the day. It has no state, so one instance can serve several threads.
class TLocalClock final : public IExpressionClock {
 public:
  void Now(int32_t& dayNumber, uint32_t& msecs) const override {
    // One reading supplies both results, so the date and the time cannot fall on different sides
    // of midnight.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    // localtime_r fills the caller's structure; localtime would use a static one shared between
    // threads.
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 stand for January 2025. A date the
    // engine cannot encode becomes day 0.
    if (!TryEncodeEngineDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, dayNumber)) dayNumber = 0;
    const int second = std::min(local.tm_sec, 59);  // a leap second stays in its minute
    if (!TryEncodeEngineTime(local.tm_hour, local.tm_min, second, static_cast<int>(now.tv_nsec / 1000000),
                             msecs))
      msecs = 0;
  }
};

[[noreturn]] void RaiseExecError(const std::string& message) {
  RaiseEngineError(DEZIVA_SQLEXEC, {.Message = message});
}

[[noreturn]] void RaiseInvalidFloat() {
  RaiseExecError("Invalid floating point operation");
}

// Stores the raw bytes of a fixed-size result. DataType and Size are not touched, so T must be the
// C++ type that readers of this DataType expect. The clear comes before the copy so that no bytes
// of an earlier, longer value stay behind it.
template <typename T>
void Write(TExpToken& node, T value) {
  if (node.ValueCapacity() < static_cast<int32_t>(sizeof(T))) node.SetBufferCapacity(sizeof(T));
  node.ClearValue();
  std::memcpy(node.WritableValue(sizeof(T)), &value, sizeof(T));
  node.IsNull = false;
}

// A BLOB counts as text throughout the evaluator, so operators and functions treat it like a
// string.
bool IsText(const TExpToken& node) {
  return node.DataType == ftString || node.DataType == ftBlob;
}

// Returns a copy, which stays valid when the node's buffer is written again. NULL reads as empty
// text, so a caller that must tell the two apart tests IsNull first.
std::string TextOf(const TExpToken& node) {
  return node.IsNull ? std::string() : node.StringValue();
}

// The text of TextOf in the node's own buffer, for a use within the evaluation.
std::string_view TextView(const TExpToken& node) {
  if (node.IsNull || node.Value() == nullptr || node.Size <= 0) return {};
  const auto* text = reinterpret_cast<const char*>(node.Value());
  // The scan is bounded by the smaller of Size and the capacity, so it stays inside the buffer
  // even when the value has no terminator. The view is good only until the node is written or its
  // buffer grows.
  return {text, strnlen(text, static_cast<size_t>(std::min(node.Size, node.ValueCapacity())))};
}

// Takes 64 bits so that callers can compute the size of a result without overflow and have it
// refused before they allocate it.
void CheckValueSize(int64_t size, const char* function) {
  if (size > MaxExpressionValueSize) RaiseExecError(ValueTooLargeMessage(function));
}

// A string result longer than the size it was verified with would be cut by the result table or
// field that takes it: it is refused instead.
void CheckStringRoom(const TExpToken& node, size_t length) {
  // The extra 1 is the terminator: a node of Size 11 takes 10 characters and refuses 11. Memos
  // pass unchecked because SetText lets them grow.
  if (node.DataType == ftString && static_cast<int64_t>(length) + 1 > node.Size)
    RaiseExecError("The result of " + node.Text + " is longer than " +
                   std::to_string(std::max(node.Size - 1, 0)) + " characters");
}

// Writes a text result: a string within its verified size, a memo grown to the text.
void SetText(TExpToken& node, const std::string& text, bool nullWhenEmpty) {
  // The caller decides whether empty text is a value. UPPER of an empty string stays an empty
  // string, while REPEAT with a count of 0 gives NULL.
  if (text.empty() && nullWhenEmpty) return SetNullResult(node);
  CheckStringRoom(node, text.size());
  const int32_t needed = static_cast<int32_t>(text.size()) + 1;
  // Only a memo can grow here, since CheckStringRoom has already shown that a string fits its
  // Size. When the text is shorter than Size, the zeros left by ClearValue terminate it.
  if (node.Size < needed) node.SetValueSize(needed);
  node.ClearValue();
  std::memcpy(node.WritableValue(needed), text.data(), text.size());
  node.IsNull = false;
}

void SetInteger(TExpToken& node, int32_t value) {
  Write(node, value);
}

void SetFloat(TExpToken& node, long double value) {
  Write(node, static_cast<double>(value));
}

// A missing argument reads as 0. The null flag is not looked at, so a caller for which NULL
// differs from 0 must test it first.
int32_t IntegerArgument(const TExpToken* node) {
  return node ? NumericValueAsInteger(node->DataType, node->ValueBuffer()) : 0;
}

long double FloatArgument(const TExpToken& node) {
  return NumericValueAsFloat(node.DataType, node.ValueBuffer());
}

// Returns false when the BCD bytes do not convert; ABS and the rounding functions turn that into a
// NULL result.
bool CurrencyOf(const TExpToken& node, int64_t& currency) {
  return ReadBcdValue(node.ValueBuffer(), currency);
}

// The record is built with the node's own Scale, not that of the operand. Size is raised to at
// least one BCD record before the copy, and a larger Size is kept.
void SetBcd(TExpToken& node, int64_t currency) {
  std::vector<uint8_t> bcd(BcdRecordSize);
  WriteBcdValue(bcd, currency, node.Scale);
  node.SetValueSize(std::max(node.Size, static_cast<int32_t>(BcdRecordSize)));
  node.ClearValue();
  std::memcpy(node.Value(), bcd.data(), bcd.size());
  node.IsNull = false;
}

// Each thread has its own generator, seeded once at its first use, so RAND needs no lock.
std::mt19937_64& RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// A condition's value: booleans by their word, numbers by their value; NULL values are zero-filled.
bool IsNonZero(const TExpToken* c) {
  if (!c || c->IsNull) return false;
  if (c->DataType == ftBoolean) return NodeValueAs<uint16_t>(*c) != 0;
  return NumericValueAsFloat(c->DataType, c->ValueBuffer()) != 0;
}

// Does the work of one EvaluateExpression call. Evaluate and the handlers call each other
// recursively, mostly through Arg, so stack use grows with the depth of the tree.
class TEvaluator {
 public:
  explicit TEvaluator(const TEvalContext& context) : FContext(context) {}

  void Evaluate(TExpToken& node) {
    // The null flag of a constant is part of its value and must survive. On the other kinds it is
    // left over from the previous evaluation and would make a fresh result look NULL.
    node.Precomputed = false;
    if (node.Kind != nkConstant) node.IsNull = false;
    switch (node.Kind) {
      case nkUnary:
        if (!node.Left) return;
        Evaluate(*node.Left);
        ApplyUnaryOperator(node.Code, *node.Left, node);
        return;
      case nkBinary:
        return EvaluateBinary(node);
      case nkCompare:
        if (!node.Left || !node.Right) return;
        Evaluate(*node.Left);
        Evaluate(*node.Right);
        // Partial length and case folding mean something only for text, so other types use the
        // ordinary comparison. The type of the left operand alone decides.
        if (IsText(*node.Left))
          ComparePartialStrings(node.Code, node.PartialLength, node.CaseInsensitive, FContext.LocaleId, node,
                                *node.Left, *node.Right);
        else
          ApplyBinaryOperator(node.Code, *node.Left, *node.Right, FContext.LocaleId, node);
        return;
      case nkExtended:
        return EvaluatePredicate(node);
      case nkColumn:
        // Without a column source there is no record to read from, so a column in such an
        // expression is an error and not a NULL.
        if (!FContext.Columns)
          RaiseEngineError(DEZIVA_SQLPARSE, {.Message = "Internal error: Column \"" + node.ColumnName +
                                                        "\" specified illegally"});
        // Fills the column node for the context's record. This happens at each evaluation, so the
        // same tree can be run over one record after another.
        FContext.Columns->FetchColumn(FContext.Record, node);
        return;
      case nkFunction:
        return EvaluateFunction(node);
      default:
        return;
    }
  }

 private:
  // = between two evaluated nodes, by the operator rules (NULL equals NULL).
  bool Holds(uint8_t op, const TExpToken& a, const TExpToken& b) {
    // Made at the first use: most evaluations need none, and a node's value buffer is not small.
    if (!FScratch) FScratch = std::make_unique<TExpToken>();
    // The scratch node is reused by each comparison, so the answer has to be taken out as a bool
    // before the next call. Clearing it first keeps the previous answer from being read again.
    TExpToken& scratch = *FScratch;
    scratch.DataType = ftBoolean;
    scratch.SetValueSize(2);
    scratch.ClearValue();
    ApplyBinaryOperator(op, a, b, FContext.LocaleId, scratch);
    return NodeValueAs<uint16_t>(scratch) != 0;
  }

  void EvaluateBinary(TExpToken& node) {
    if (!node.Left || !node.Right) return;
    TExpToken& left = *node.Left;
    TExpToken& right = *node.Right;
    const uint8_t op = OperatorOf(node.Code);
    Evaluate(left);
    if (op == opAnd || op == opOr) {
      const bool leftTrue = NodeValueAs<uint16_t>(left) != 0;
      // Short circuit in one test. For AND, a true left operand needs the right one, and a false
      // one settles the result as false; for OR, a false left needs the right, and a true one
      // settles it as true. A right operand that is skipped is not evaluated, so it cannot raise
      // an error either.
      if (leftTrue == (op == opAnd)) {
        Evaluate(right);
        ApplyBinaryOperator(node.Code, left, right, FContext.LocaleId, node);
      } else {
        SetBooleanResult(node, leftTrue);
      }
      return;
    }
    Evaluate(right);
    // One text operand is enough to turn + into a concatenation. The result has to be given its
    // size before the operator runs, because its length depends on the operands of this record.
    if (op == opAdd && (IsText(left) || IsText(right))) PrepareConcatenation(node, left, right, "+");
    ApplyBinaryOperator(node.Code, left, right, FContext.LocaleId, node);
  }

  // Sizes the result for both texts and one terminator. Operands of Size 11 and 6 hold up to 10
  // and 5 characters, so the result gets 11 + 6 - 1 = 16. An operand of size 0 counts as 1: with a
  // 6 on the other side that gives 1 + 6 - 1 = 6, all that the other side needs.
  static void PrepareConcatenation(TExpToken& node, const TExpToken& left, const TExpToken& right,
                                   const char* function) {
    // A NULL-typed operand (size 0) takes no room, but must not eat the other's terminator.
    const int64_t size = static_cast<int64_t>(std::max(left.Size, 1)) + std::max(right.Size, 1) - 1;
    CheckValueSize(size, function);
    node.SetValueSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
    node.Scale = 0;
  }

  // Argument 0 is the tested value, and the rest are the pattern and escape, the list items or the
  // two bounds. The negated forms compute the positive answer and invert it, so the logic has two
  // values and no unknown.
  void EvaluatePredicate(TExpToken& node) {
    const uint8_t code = OperatorOf(node.Code);
    TExpToken* first = node.GetArgument(0);
    if (!first) return;
    Evaluate(*first);
    bool result = false;
    switch (code) {
      case opLike:
      case opNotLike: {
        TExpToken* pattern = node.GetArgument(1);
        TExpToken* escape = node.GetArgument(2);
        if (!pattern) return;
        Evaluate(*pattern);
        // A zero character stands for no escape. Of a longer escape text only the first character
        // counts.
        char escapeChar = '\0';
        if (escape) {
          Evaluate(*escape);
          const std::string_view text = TextView(*escape);
          if (!text.empty()) escapeChar = text[0];
        }
        // A NULL text or pattern does not match, so LIKE gives false and NOT LIKE gives true. The
        // views point into the arguments' own buffers, which nothing writes during the match.
        if (!first->IsNull && !pattern->IsNull)
          result = SqlLikeMatch(FContext.LocaleId, TextView(*first), TextView(*pattern), escapeChar);
        SetBooleanResult(node, code == opNotLike ? !result : result);
        return;
      }
      case opInList:
      case opNotInList:
        // Items are evaluated one at a time up to the first match: with 2 as the tested value and
        // the list 1, 2, 3, the third item is not evaluated. Since Holds treats NULL as equal to
        // NULL, a NULL value is found in a list that contains NULL.
        for (size_t i = 1; i < node.ArgumentCount() && !result; ++i) {
          TExpToken& item = *node.GetArgument(i);
          Evaluate(item);
          result = Holds(opEqual, *first, item);
        }
        SetBooleanResult(node, code == opNotInList ? !result : result);
        return;
      case opInSelect:
      case opNotInSelect:
        // The tested value in argument 0 has just been evaluated and is available in the node that
        // is passed on. Without a column source the sub-select counts as empty, so IN is false and
        // NOT IN is true.
        result = FContext.Columns && FContext.Columns->SubQueryHasRecords(node);
        SetBooleanResult(node, code == opNotInSelect ? !result : result);
        return;
      case opBetween:
      case opNotBetween: {
        TExpToken* low = node.GetArgument(1);
        TExpToken* high = node.GetArgument(2);
        if (!low || !high) return;
        Evaluate(*low);
        Evaluate(*high);
        // Both bounds are included. Bounds in the wrong order match nothing: 5 between 9 and 1
        // already fails at 5 >= 9.
        result = Holds(opGreaterOrEqual, *first, *low) && Holds(opLessOrEqual, *first, *high);
        SetBooleanResult(node, code == opNotBetween ? !result : result);
        return;
      }
      default:
        return;
    }
  }

  // Evaluates argument i; nullptr when there is none.
  TExpToken* Arg(TExpToken& node, size_t i) {
    // Arguments are evaluated when a function asks for them and not beforehand. IF, COALESCE,
    // IFNULL and CASE rely on this to leave the branches they do not take untouched.
    TExpToken* a = node.GetArgument(i);
    if (a) Evaluate(*a);
    return a;
  }

  // Hands the chosen argument's value to the result node, converted to the node's type; no
  // argument means NULL. A text that is too long for a string result raises an error before the
  // conversion could cut it, while a memo first grows to the size of the argument.
  void Assign(TExpToken& node, TExpToken* chosen) {
    if (!chosen) return SetNullResult(node);
    if (node.DataType == ftString && IsText(*chosen) && !chosen->IsNull)
      CheckStringRoom(node, chosen->StringValue().size());
    if (node.DataType == ftBlob && chosen->Size > node.Size) node.SetValueSize(chosen->Size);
    AssignConvertedValue(node, *chosen);
  }

  // Computes one function call. Most cases return NULL for a NULL main argument, and codes with no
  // case of their own end in the date parts or in EvaluateMath.
  void EvaluateFunction(TExpToken& node) {
    const uint8_t code = node.Code;
    switch (code) {
      case fnSum:
      case fnRunSum:
      case fnCount:
      case fnMin:
      case fnMax:
      case fnAvg:
      case fnStdDev: {
        // Nothing is accumulated here: an aggregate node just receives the value its argument has
        // for this record. The star of COUNT(*) is not a real column and must not be fetched.
        TExpToken* a = node.GetArgument(0);
        if (!a || (a->Kind == nkColumn && a->ColumnName == "*")) return;
        Evaluate(*a);
        // COUNT does not take over the argument's value, but evaluating the argument has brought
        // its null flag up to date.
        if (code != fnCount) AssignConvertedValue(node, *a);
        return;
      }
      case fnUpper:
      case fnLower: {
        TExpToken* s = Arg(node, 0);
        if (!s || s->IsNull) return SetNullResult(node);
        // The case change works in place, so it runs on a copy and leaves the argument's value as
        // it was.
        std::string text = TextOf(*s);
        std::span<char> chars(text.data(), text.size());
        if (code == fnUpper)
          tvos::LocaleStrUpper(FContext.LocaleId, chars);
        else
          tvos::LocaleStrLower(FContext.LocaleId, chars);
        return SetText(node, text, false);
      }
      case fnSubstring: {
        TExpToken* s = Arg(node, 0);
        TExpToken* p = Arg(node, 1);
        TExpToken* n = Arg(node, 2);
        if (!s || s->IsNull) return SetNullResult(node);
        const std::string text = TextOf(*s);
        const int64_t length = static_cast<int64_t>(text.size());
        const int64_t start = std::max<int64_t>(IntegerArgument(p), 1);
        // The rest of the text from start is the upper limit of the count. For ABCDEF with start 3
        // and count 2, the rest is 6 - 3 + 1 = 4, the count becomes 2 and the result is CD. Start
        // 9 gives -2, which is raised to 0 and ends as NULL. A positive count also proves that
        // start lies inside the text, which substr requires.
        int64_t count = length - start + 1;
        if (n) count = std::min<int64_t>(count, IntegerArgument(n));
        count = std::max<int64_t>(count, 0);
        return SetText(
            node, count > 0 ? text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)) : "",
            true);
      }
      case fnReplace: {
        TExpToken* a = Arg(node, 0);
        TExpToken* b = Arg(node, 1);
        TExpToken* s = Arg(node, 2);
        // The arguments are the search text, the replacement and then the string to search. A NULL
        // search text gives NULL, while a NULL replacement reads as empty text, so the matches are
        // deleted.
        if (!a || !b || !s || a->IsNull) return SetNullResult(node);
        const std::string from = TextOf(*a), to = TextOf(*b), text = TextOf(*s);
        // An empty search text leaves the string as it is.
        if (!from.empty()) CheckValueSize(StrReplacedLength(from, to, text) + 1, "REPLACE");
        const std::string replaced = from.empty() ? text : StrReplaceAll(from, to, text);
        if (replaced.empty()) return SetNullResult(node);
        // A memo takes the replaced length; a string keeps the size that holds every result.
        if (node.DataType == ftBlob) node.SetValueSize(static_cast<int32_t>(replaced.size()) + 1);
        return SetText(node, replaced, true);
      }
      case fnPos:
      case fnOccurs: {
        TExpToken* a = Arg(node, 0);
        TExpToken* s = Arg(node, 1);
        // 0 is the answer for no match and also for a NULL or empty operand.
        int32_t result = 0;
        if (a && s && !a->IsNull && !s->IsNull) {
          const std::string sub = TextOf(*a), text = TextOf(*s);
          if (!sub.empty()) result = code == fnPos ? StrTextPos(sub, text) : StrOccurrences(sub, text);
        }
        return SetInteger(node, result);
      }
      case fnTrimLeading:
      case fnTrimTrailing:
      case fnTrimBoth: {
        TExpToken* c = node.GetArgument(0);
        if (c && c->Kind != nkConstant) Evaluate(*c);
        TExpToken* s = Arg(node, 1);
        if (!s || s->IsNull) return SetNullResult(node);
        std::string text = TextOf(*s);
        const std::string chars = c ? TextOf(*c) : std::string();
        // Only the first character of the trim text is used, so trimming with xy removes x. With
        // an empty or missing trim text the string passes through unchanged.
        if (!chars.empty()) {
          if (code == fnTrimLeading)
            StrTrimCharLeft(text, chars[0]);
          else if (code == fnTrimTrailing)
            StrTrimCharRight(text, chars[0]);
          else
            StrTrimChar(text, chars[0]);
        }
        return SetText(node, text, true);
      }
      case fnLength: {
        TExpToken* s = Arg(node, 0);
        // Counts the bytes before the terminator, not the size of the buffer, and gives 0 for
        // NULL.
        return SetInteger(node, s && !s->IsNull ? static_cast<int32_t>(TextOf(*s).size()) : 0);
      }
      case fnLeft:
      case fnRight: {
        TExpToken* s = Arg(node, 0);
        TExpToken* n = Arg(node, 1);
        if (!s || s->IsNull) return SetNullResult(node);
        const std::string text = TextOf(*s);
        // A negative count becomes 0 and one beyond the text becomes the whole text, so both
        // substr calls below stay in range.
        const size_t count =
            std::min<size_t>(static_cast<size_t>(std::max(IntegerArgument(n), 0)), text.size());
        if (code == fnLeft) return SetText(node, text.substr(0, count), true);
        return SetText(node, text.substr(text.size() - count), false);
      }
      case fnRepeat: {
        TExpToken* s = Arg(node, 0);
        TExpToken* n = Arg(node, 1);
        if (!s || s->IsNull) return SetNullResult(node);
        const std::string text = TextOf(*s);
        const int64_t times = std::max(IntegerArgument(n), 0);
        // The product is formed in 64 bits and checked before any memory is reserved: 10
        // characters repeated 1000 times need 10001 bytes with the terminator.
        CheckValueSize(static_cast<int64_t>(text.size()) * times + 1, "REPEAT");
        std::string result;
        result.reserve(text.size() * static_cast<size_t>(times));
        for (int64_t i = 0; i < times; ++i) result += text;
        return SetText(node, result, true);
      }
      case fnConcat: {
        TExpToken* a = Arg(node, 0);
        TExpToken* b = Arg(node, 1);
        if (!a || !b) return;
        PrepareConcatenation(node, *a, *b, "CONCAT");
        ApplyBinaryOperator(opAdd, *a, *b, FContext.LocaleId, node);
        // The result of CONCAT is a value even when an operand is NULL, so a null flag set by the
        // operator is taken back.
        node.IsNull = false;
        return;
      }
      case fnCast: {
        TExpToken* x = Arg(node, 0);
        if (!x || x->IsNull) return SetNullResult(node);
        // A CAST narrows on purpose: the low bits of an integer, the head of a text.
        return AssignConvertedValue(node, *x, DefaultFormatSettings(), TConversion::Cast);
      }
      case fc::YearsFromMSecs:
      case fc::DaysFromMSecs:
      case fc::HoursFromMSecs:
      case fc::MinsFromMSecs:
      case fc::SecsFromMSecs:
      case fc::MSecsFromMSecs: {
        TExpToken* x = Arg(node, 0);
        if (!x || x->IsNull) return SetNullResult(node);
        const long double value = std::trunc(FloatArgument(*x));
        constexpr long double limit = 9223372036854775807.0L;
        // Converting a floating value outside the range of int64 is undefined in C++, so the value
        // is clamped first. NaN fails both comparisons and needs a test of its own.
        const int64_t ms = std::isnan(value) ? 0
                           : value >= limit  ? INT64_MAX
                           : value <= -limit ? INT64_MIN
                                             : static_cast<int64_t>(value);
        int64_t part = 0;
        switch (code) {
          case fc::YearsFromMSecs:
            part = YearsPartOfMSecs(ms);
            break;
          case fc::DaysFromMSecs:
            part = DaysPartOfMSecs(ms);
            break;
          case fc::HoursFromMSecs:
            part = HoursPartOfMSecs(ms);
            break;
          case fc::MinsFromMSecs:
            part = MinutesPartOfMSecs(ms);
            break;
          case fc::SecsFromMSecs:
            part = SecondsPartOfMSecs(ms);
            break;
          default:
            part = MSecsPartOfMSecs(ms);
            break;
        }
        return SetInteger(node, static_cast<int32_t>(part));
      }
      case fnIf: {
        TExpToken* c = Arg(node, 0);
        // A NULL or missing condition counts as false. Only the chosen branch is evaluated, so a
        // division in the other branch cannot fail.
        return Assign(node, Arg(node, IsNonZero(c) ? 1 : 2));
      }
      case fnCoalesce:
        for (size_t i = 0; i < node.ArgumentCount(); ++i) {
          TExpToken* a = Arg(node, i);
          if (a && !a->IsNull) return Assign(node, a);
        }
        return SetNullResult(node);
      case fnIfNull: {
        TExpToken* x = Arg(node, 0);
        // This form has three arguments: the second is the result when the first is NULL, the
        // third when it is not.
        return Assign(node, Arg(node, x && x->IsNull ? 1 : 2));
      }
      case fnAbs:
        return EvaluateAbs(node);
      case fnRound:
      case fnTruncate:
        return EvaluateRounding(node, code == fnRound);
      case fnMod: {
        TExpToken* a = Arg(node, 0);
        TExpToken* b = Arg(node, 1);
        if (!a || !b) return;
        return ApplyBinaryOperator(opMod, *a, *b, FContext.LocaleId, node);
      }
      case fnPi:
        return SetFloat(node, std::numbers::pi);
      case fnRand: {
        // Without an argument, or with NULL, the result is a fraction from 0 up to but not
        // including 1. With a positive n it is a whole number from 0 to n - 1, so RAND(6) gives 0
        // to 5.
        TExpToken* n = Arg(node, 0);
        if (!n || n->IsNull)
          return SetFloat(node, std::uniform_real_distribution<double>(0, 1)(RandomEngine()));
        const int32_t range = IntegerArgument(n);
        // The integer distribution requires a lower bound that is not above the upper one, so a
        // range of 0 or less must not reach it.
        if (range <= 0) return SetFloat(node, 0);
        return SetFloat(
            node, static_cast<double>(std::uniform_int_distribution<int32_t>(0, range - 1)(RandomEngine())));
      }
      case fnTextSearch:
      case fnTextOccurs: {
        TExpToken* words = Arg(node, 0);
        TExpToken* column = Arg(node, 1);
        int32_t occurs = 0;
        bool found = false;
        // Both functions make the same call; one reports whether the words were found, the other
        // the count handed back in occurs. A column that is not bound to a source is not searched
        // and gives false or 0.
        if (words && column && column->Source && FContext.Columns)
          found = FContext.Columns->TextSearch(*column, TextOf(*words), occurs);
        if (code == fnTextSearch) return SetBooleanResult(node, found);
        return SetInteger(node, occurs);
      }
      case fnLastAutoInc:
      case fnIdentCurrent:
        return SetInteger(node, FContext.Columns ? FContext.Columns->LastAutoIncValue(node) : 0);
      case fnCustom:
        return CallCustomFunction(node, FContext);
      case fnCurrentDate:
      case fnCurrentTime:
      case fnCurrentTimestamp: {
        int32_t day = 0;
        uint32_t msecs = 0;
        (FContext.Clock ? *FContext.Clock : SystemExpressionClock()).Now(day, msecs);
        // The type of the argument decides how many bytes Write stores: a signed 32-bit day, an
        // unsigned 32-bit millisecond count, or a double for the timestamp. ExtractDatePart reads
        // the three types back in exactly these forms.
        if (code == fnCurrentDate) return Write(node, day);
        if (code == fnCurrentTime) return Write(node, msecs);
        return Write(node, static_cast<double>(day) * MSecsPerDay + msecs);
      }
      case fnCurrentGuid:
        // Raises Size to at least 39, which is room for 38 characters and the terminator, before
        // SetText checks the length.
        node.SetValueSize(std::max(node.Size, 39));
        return SetText(node, tvos::NewGuidText(), false);
      case fnNullIf: {
        TExpToken* a = Arg(node, 0);
        TExpToken* b = Arg(node, 1);
        if (!a || !b) return;
        const bool equal = Holds(opEqual, *a, *b);
        // The optional third argument is an output: it is not evaluated but receives the outcome
        // of the comparison.
        if (TExpToken* flag = node.GetArgument(2)) SetBooleanResult(*flag, equal);
        if (equal) return SetNullResult(node);
        return Assign(node, a);
      }
      case fnCase: {
        TExpToken* conditions = node.GetArgument(0);
        TExpToken* results = node.GetArgument(1);
        if (!conditions || !results) return SetNullResult(node);
        // Conditions and results are parallel lists, and evaluation stops at the first condition
        // that holds. The two list nodes are not evaluated as a whole, so later conditions and the
        // other results stay untouched.
        for (size_t i = 0; i < conditions->ArgumentCount(); ++i) {
          TExpToken& condition = *conditions->GetArgument(i);
          Evaluate(condition);
          if (IsNonZero(&condition)) return Assign(node, Arg(*results, i));
        }
        if (results->ArgumentCount() == 0) return SetNullResult(node);
        // When no condition holds, the last result serves as the ELSE value. With two conditions
        // the list therefore needs three results, the third being the ELSE.
        return Assign(node, Arg(*results, results->ArgumentCount() - 1));
      }
      // Reached only when a list node is evaluated directly; fnCase walks the two lists itself.
      case fnCaseConditions:
      case fnCaseResults:
        for (size_t i = 0; i < node.ArgumentCount(); ++i) Arg(node, i);
        return;
      default:
        if (code >= fc::ExtractYear && code <= fc::ExtractMSecond) {
          TExpToken* x = Arg(node, 0);
          if (!x) return;
          return ExtractDatePart(*x, node);
        }
        return EvaluateMath(node);
    }
  }

  // Writes the result in the C++ type of the argument, so the node has to be of the same DataType
  // as its argument.
  void EvaluateAbs(TExpToken& node) {
    TExpToken* x = Arg(node, 0);
    if (!x || x->IsNull) return SetNullResult(node);
    switch (x->DataType) {
      case ftSmallInt: {
        // The negation is done on unsigned values, where wrapping is defined: -5 is 65531 as 16
        // bits, and 0 - 65531 cut to 16 bits is 5. The smallest value of a type has no positive
        // counterpart and stays as it is; the wider integer cases below work the same way.
        const uint16_t v = static_cast<uint16_t>(NodeValueAs<int16_t>(*x));
        return Write(node,
                     static_cast<int16_t>(NodeValueAs<int16_t>(*x) < 0 ? static_cast<uint16_t>(0u - v) : v));
      }
      case ftInteger: {
        const int32_t v = NodeValueAs<int32_t>(*x);
        return Write(node, v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v);
      }
      case ftLargeInt: {
        const int64_t v = NodeValueAs<int64_t>(*x);
        return Write(node, v < 0 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(v)) : v);
      }
      case ftFloat:
        return Write(node, std::fabs(NodeValueAs<double>(*x)));
      case ftBcd: {
        int64_t c = 0;
        if (!CurrencyOf(*x, c)) return SetNullResult(node);
        // Negating INT64_MIN would overflow, so that one value is stored unchanged.
        return SetBcd(node, c < 0 && c != INT64_MIN ? -c : c);
      }
      default:
        return AssignConvertedValue(node, *x);  // word: already unsigned
    }
  }

  // Serves ROUND and TRUNCATE. Only float and BCD arguments are changed; other types are copied to
  // the result whatever the number of places. A missing or NULL number of places means 0.
  void EvaluateRounding(TExpToken& node, bool round) {
    TExpToken* x = Arg(node, 0);
    TExpToken* n = Arg(node, 1);
    if (!x || x->IsNull) return SetNullResult(node);
    const int32_t places = n && !n->IsNull ? IntegerArgument(n) : 0;
    if (x->DataType == ftFloat) {
      const double v = NodeValueAs<double>(*x);
      return Write(node, round ? RoundFloat(v, places) : TruncFloat(v, places));
    }
    if (x->DataType == ftBcd) {
      int64_t c = 0;
      if (!CurrencyOf(*x, c)) return SetNullResult(node);
      // Rounding can push a value near the limit out of the currency range. That overflow becomes
      // a NULL result instead of ending the statement.
      try {
        return SetBcd(node, round ? RoundCurrency(c, places) : TruncCurrency(c, places));
      } catch (const std::overflow_error&) {
        return SetNullResult(node);
      }
    }
    AssignConvertedValue(node, *x);
  }

  // Computes in long double and checks the outcome once at the end. CEILING, FLOOR and SIGN return
  // early because their results are integers and not floats.
  void EvaluateMath(TExpToken& node) {
    const uint8_t code = node.Code;
    TExpToken* x = Arg(node, 0);
    if (!x || x->IsNull) return SetNullResult(node);
    const long double v = FloatArgument(*x);
    long double r = 0;
    // Chooses how a bad argument is answered. The functions that set this flag give NULL, as
    // LOG(0) does; the others raise an error, as SQRT(-1) does when its NaN reaches the final
    // check.
    bool nullOnError = false;
    bool failed = false;
    switch (code) {
      case fc::Acos:
      case fc::Asin:
        nullOnError = true;
        failed = v < -1 || v > 1;
        r = code == fc::Acos ? std::acos(v) : std::asin(v);
        break;
      case fc::Atan:
        r = std::atan(v);
        break;
      case fc::Atan2:
      case fc::Power: {
        TExpToken* y = Arg(node, 1);
        if (!y || y->IsNull) return SetNullResult(node);
        const long double w = FloatArgument(*y);
        // The first argument of ATAN2 is the y coordinate and the second is x, as in the standard
        // function.
        r = code == fc::Atan2 ? std::atan2(v, w) : std::pow(v, w);
        break;
      }
      case fc::Ceiling:
      case fc::Floor: {
        // The upper limit is excluded and the lower one included, because 2 to the power 63 does
        // not fit in 64 signed bits while its negative does. The check must come before the cast,
        // which is undefined outside that range.
        const long double whole = code == fc::Ceiling ? std::ceil(v) : std::floor(v);
        // The result is a largeint: anything beyond its range cannot be written.
        if (!std::isfinite(whole) || whole >= 9223372036854775808.0L || whole < -9223372036854775808.0L)
          RaiseInvalidFloat();
        return Write(node, static_cast<int64_t>(whole));
      }
      case fc::Cos:
        r = std::cos(v);
        break;
      case fc::Cot: {
        nullOnError = true;
        const long double t = std::tan(v);
        // The tangent is 0 at 0, where the cotangent does not exist; testing it avoids the
        // division and gives NULL.
        failed = t == 0;
        r = failed ? 0 : 1 / t;
        break;
      }
      case fc::Degrees:
        r = v * 180 / std::numbers::pi_v<long double>;
        break;
      case fc::Exp:
        nullOnError = true;
        r = std::exp(v);
        break;
      case fc::Log:
      case fc::Log10:
        nullOnError = true;
        failed = v <= 0;
        r = code == fc::Log ? std::log(v) : std::log10(v);
        break;
      case fc::Radians:
        r = v * std::numbers::pi_v<long double> / 180;
        break;
      case fc::Sign:
        return SetInteger(node, v < 0 ? -1 : v > 0 ? 1 : 0);
      case fc::Sin:
        r = std::sin(v);
        break;
      case fc::Sqrt:
        r = std::sqrt(v);
        break;
      case fc::Tan:
        r = std::tan(v);
        break;
      default:
        return;
    }
    // A NaN or an infinity is never stored: it would break ordering and indexes.
    const double stored = static_cast<double>(r);
    // The test uses the value after narrowing to double. EXP(1000) can be finite in a wider long
    // double but is infinite as a double, and so becomes NULL.
    if (failed || !std::isfinite(stored)) {
      if (nullOnError) return SetNullResult(node);
      RaiseInvalidFloat();
    }
    SetFloat(node, stored);
  }

  // Held by reference, so the context must outlive the evaluator.
  const TEvalContext& FContext;
  std::unique_ptr<TExpToken> FScratch;
};

}  // namespace

// The instance is created at the first call, which C++ makes thread-safe for a local static, and
// the returned reference stays valid while the program runs.
const IExpressionClock& SystemExpressionClock() {
  static const TLocalClock clock;
  return clock;
}

// Runs one evaluation with a fresh evaluator and leaves the result in the node. CallCustomFunction
// enters here again for each argument it passes on.
void EvaluateExpression(TExpToken& node, const TEvalContext& context) {
  TEvaluator evaluator(context);
  evaluator.Evaluate(node);
}

// Writes one part of a date, time or timestamp as a 32-bit integer. A part the source type does
// not have is 0, such as the hour of a date or the year of a time; a NULL source gives NULL.
void ExtractDatePart(const TExpToken& source, TExpToken& node) {
  if (source.IsNull) return SetNullResult(node);
  const uint8_t type = source.DataType;
  int32_t day = 0;
  int64_t msecs = 0;
  bool hasDate = false, hasTime = false;
  if (type == ftDate) {
    day = NodeValueAs<int32_t>(source);
    hasDate = true;
  } else if (type == ftTime) {
    msecs = NodeValueAs<uint32_t>(source);
    hasTime = true;
  } else if (type == ftTimeStamp) {
    const double stamp = NodeValueAs<double>(source);
    // A timestamp is the day number times the milliseconds of a day, plus the milliseconds within
    // the day. 176461005 divides into day 2 and a rest of 3661005, which the code below splits
    // into 1 hour, 1 minute, 1 second and 5 milliseconds.
    const double days = std::isfinite(stamp) ? std::floor(stamp / MSecsPerDay) : 0;
    // The bounds keep the cast to 32 bits in range. A stamp outside them, or one that is not
    // finite, leaves both day and msecs at 0, so its parts come out as 0.
    if (days > 0 && days < 4e6) {
      day = static_cast<int32_t>(days);
      msecs = static_cast<int64_t>(stamp - days * MSecsPerDay);
    }
    hasDate = hasTime = true;
  }
  int32_t part = 0;
  const uint8_t code = node.Code;
  // Day 0 or less holds no date and must not be decoded; its date parts stay 0.
  if (hasDate && day > 0 && (code <= fc::ExtractDayOfYear)) {
    int year = 0, month = 0, dayOfMonth = 0;
    DecodeEngineDate(day, year, month, dayOfMonth);
    // The week and weekday helpers take a TDateTime, which counts days from another origin, so the
    // engine's day number is shifted by ZeroDateDay.
    const TDateTime dateTime = static_cast<double>(day - ZeroDateDay);
    switch (code) {
      case fc::ExtractYear:
        part = year;
        break;
      case fc::ExtractMonth:
        part = month;
        break;
      case fc::ExtractDay:
        part = dayOfMonth;
        break;
      case fc::ExtractWeek:
        part = IsoWeekNumber(dateTime);
        break;
      case fc::ExtractDayOfWeek:
        part = IsoDayOfWeek(dateTime);
        break;
      case fc::ExtractDayOfYear:
        part = static_cast<int32_t>(DayOfYearNumber(dateTime));
        break;
      default:
        break;
    }
  } else if (hasTime && code >= fc::ExtractHour) {
    switch (code) {
      case fc::ExtractHour:
        part = static_cast<int32_t>(msecs / 3600000);
        break;
      case fc::ExtractMinute:
        part = static_cast<int32_t>(msecs / 60000 % 60);
        break;
      case fc::ExtractSecond:
        part = static_cast<int32_t>(msecs / 1000 % 60);
        break;
      default:
        part = static_cast<int32_t>(msecs % 1000);
        break;
    }
  }
  Write(node, part);
}

// Maps the name of an aggregate function to its code. 0 means that the name is no aggregate, which
// is unambiguous because the codes in the table run from 21 to 27.
uint8_t AggregateCode(std::string_view name) {
  struct TAggregate {
    const char* Name;
    uint8_t Code;
  };
  static constexpr TAggregate aggregates[] = {{"SUM", fnSum},      {"RUNSUM", fnRunSum}, {"COUNT", fnCount},
                                              {"MIN", fnMin},      {"MAX", fnMax},       {"AVG", fnAvg},
                                              {"STDDEV", fnStdDev}};
  for (const TAggregate& a : aggregates)
    if (tvos::CompareShortText(name, a.Name) == 0) return a.Code;
  return 0;
}

// Calls a function registered through the hooks. The arguments are evaluated, packed into one
// parameter buffer described by an array of descriptors, and the returned bytes are checked
// against the node's type before they become its value.
void CallCustomFunction(TExpToken& node, const TEvalContext& context) {
  const TCustomFunction* function = context.Hooks ? context.Hooks->FindCustomFunction(node.Text) : nullptr;
  if (!function) return;
  // Arguments beyond the declared number are neither evaluated nor passed.
  const size_t count = std::min<size_t>(function->ParamCount, node.ArgumentCount());
  for (size_t i = 0; i < count; ++i)
    if (TExpToken* a = node.GetArgument(i)) EvaluateExpression(*a, context);

  // The buffer: per parameter an indicator byte and EffectiveSize bytes of value.
  std::vector<size_t> offsets(count);
  size_t total = 0;
  // Lays the parameters end to end: arguments of 4 and 11 bytes start at offsets 0 and 5 and take
  // 17 bytes in all, including the two indicator bytes.
  for (size_t i = 0; i < count; ++i) {
    offsets[i] = total;
    total += 1 + static_cast<size_t>(std::max(node.GetArgument(i)->EffectiveSize(), 0));
  }
  // Offsets and sizes are stored in 16 bits in the descriptors. This limit guarantees that the
  // casts below lose nothing.
  if (total > 0xFFFF) RaiseExecError("Parameters of " + node.Text + " are too large");
  std::vector<uint8_t> buffer(total, 0);
  std::vector<uint8_t> descriptors(DescriptorSize * count, 0);
  // A large value is passed as a TLargeValueRef that points into its node's buffer. The trimmed
  // copies must therefore live until the function has returned, not just until the parameter
  // buffer is filled.
  std::vector<TExpToken> trimmed(count);
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* argument = node.GetArgument(i);
    const uint16_t number = static_cast<uint16_t>(i + 1);
    std::string name =
        argument->Kind == nkColumn && context.Columns
            ? context.Columns->TableNameOf(*argument) + "_" + argument->ColumnName + "_"
            : std::string(argument->Kind == nkColumn ? argument->TableName + "_" + argument->ColumnName + "_"
                                                     : "Param_");
    name += std::to_string(number);
    // Cutting keeps the name within its field. The running number stands at the end, so it is the
    // first thing a long name loses.
    name = name.substr(0, DescriptorNameLength);
    uint8_t* d = descriptors.data() + DescriptorSize * i;
    std::memcpy(d + DescNumber, &number, 2);
    d[DescName] = static_cast<uint8_t>(name.size());
    std::memcpy(d + DescName + 1, name.data(), name.size());
    d[DescType] = argument->EffectiveType();
    d[DescSubType] = argument->EffectiveSubType();
    const uint16_t size = static_cast<uint16_t>(argument->EffectiveSize());
    std::memcpy(d + DescSize, &size, 2);
    d[DescScale] = argument->Scale;
    const uint16_t offset = static_cast<uint16_t>(offsets[i]);
    std::memcpy(d + DescOffset, &offset, 2);

    const TExpToken* value = argument;
    bool present = !argument->IsNull;
    if (present && argument->DataType == ftString && argument->SubType != fstFixedChar) {
      // Strings other than CHAR lose their trailing blanks; only text that remains is a value.
      std::string text = argument->StringValue();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // A string of nothing but blanks is passed as NULL.
      present = !text.empty();
      trimmed[i].DataType = ftString;
      // The copy keeps the Size of the argument, so it is classed as large or ordinary in the same
      // way and fills exactly the space reserved for it.
      trimmed[i].SetValueSize(argument->Size);
      trimmed[i].ClearValue();
      std::memcpy(trimmed[i].Value(), text.data(),
                  std::min<size_t>(text.size(), static_cast<size_t>(argument->Size)));
      value = &trimmed[i];
    }
    // The indicator byte is 1 for a value and 0 for NULL.
    buffer[offsets[i]] = present ? 1 : 0;
    value->CopyValueTo(std::span<uint8_t>(buffer).subspan(offsets[i] + 1, size));
  }

  std::string upper = node.Text;
  std::span<char> chars(upper.data(), upper.size());
  tvos::LocaleStrUpper(0, chars);
  std::optional<std::vector<uint8_t>> result;
  try {
    result = context.Hooks->CallCustomFunction(upper, static_cast<int32_t>(count), descriptors.data(),
                                               buffer.data(), node.DataType);
  } catch (const EDEZIVAEngineError&) {
    // Engine errors pass through unchanged, so they keep their own error code and do not become a
    // general execution error.
    throw;
  } catch (const std::exception& e) {
    // A failing function must not look like a NULL result: an UPDATE would overwrite data with it.
    RaiseExecError(e.what());
  }
  if (!result) return SetNullResult(node);
  const int64_t size = static_cast<int64_t>(result->size());
  const int32_t fixed = FieldTypeValueSize(node.DataType, node.SubType);
  const bool variable = node.DataType == ftString || node.DataType == ftBlob || node.DataType == ftBytes ||
                        node.DataType == ftVarBytes;
  // Fixed-size types must come back with exactly their size, because the bytes are later read
  // directly as that type. Strings, BLOBs and byte types may vary up to the general limit.
  if ((variable && size > MaxExpressionValueSize) || (!variable && size != fixed))
    RaiseExecError("The custom function " + upper + " returned a value of the wrong size");
  const bool text = node.DataType == ftString || node.DataType == ftBlob;
  // A string keeps its declared size, which a longer text would not fit.
  if (node.DataType == ftString && size + 1 > node.Size)
    RaiseExecError("The custom function " + upper + " returned a value of the wrong size");
  // Size follows the result for everything but strings; a BLOB gets one more byte for the
  // terminator that the text functions look for.
  if (node.DataType != ftString) node.SetValueSize(static_cast<int32_t>(size) + (text ? 1 : 0));
  node.ClearValue();
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) std::memcpy(node.Value(), result->data(), static_cast<size_t>(size));
  node.IsNull = false;
}

}  // namespace deziva
