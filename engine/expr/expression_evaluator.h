#pragma once
// Evaluation of verified expression trees for the current record: every node's value is left in
// the node's own value buffer, bottom-up, so that the root holds the result. Also the scalar
// functions, EXTRACT, the call of registered custom functions and the aggregate name codes.
//
// The tree must have been verified (types, sizes and scales set). Columns are filled through the
// context's IColumnValues; "now" comes from the context's clock. An evaluation runs on the
// calling thread and writes into the tree, so a tree is never evaluated by two threads at once.
//
// Errors (EDEZIVAEngineError):
//   DEZIVA_SQLPARSE  a column node with no column source ("Internal error: Column "<name>"
//                    specified illegally");
//   DEZIVA_SQLEXEC   "Invalid floating point operation" from the mathematical functions that do
//                    not answer NULL on error; a CEILING or FLOOR beyond the largeint range; a
//                    string result above MaxExpressionValueSize; a string result longer than the
//                    size it was verified with ("The result of REPEAT is longer than 512
//                    characters": a result table or field of that size would cut it); a custom
//                    function that fails (its message) or answers a value of the wrong size.
// ACOS, ASIN, COT, EXP, LOG and LOG10 answer NULL on a domain error or overflow.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace deziva {

class TExpToken;
class IColumnValues;
class TEngineHooks;

// The local date and time that CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP read.
class IExpressionClock {
 public:
  virtual ~IExpressionClock() = default;
  // Today's engine day number and the milliseconds since local midnight.
  virtual void Now(int32_t& dayNumber, uint32_t& msecs) const = 0;
};

// The process's local clock (localtime_r).
const IExpressionClock& SystemExpressionClock();

struct TEvalContext {
  std::span<const uint8_t> Record;
  IColumnValues* Columns = nullptr;
  uint32_t LocaleId = 0;
  const IExpressionClock* Clock = nullptr;  // nullptr: the system clock
  const TEngineHooks* Hooks = nullptr;      // the custom functions; nullptr: none registered
};

void EvaluateExpression(TExpToken& node, const TEvalContext& context);
// Writes the EXTRACT part named by node.Code of the evaluated source into node (32-bit integer).
void ExtractDatePart(const TExpToken& source, TExpToken& node);
// Calls the custom function named node.Text with its evaluated arguments.
void CallCustomFunction(TExpToken& node, const TEvalContext& context);
// SUM 21, RUNSUM 22, COUNT 23, MIN 24, MAX 25, AVG 26, STDDEV 27 (any case); 0 otherwise.
uint8_t AggregateCode(std::string_view name);

}  // namespace deziva
