#pragma once
// Parsing helpers shared by the expression tests: a parser with a custom-function catalog and an
// owner that records parameters and serves sub-selects, and a compact text form of a tree.

#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"

namespace tvtest {

// Engine hooks whose custom-function table holds MYFUNC(a, b) returning an integer.
const deziva::TEngineHooks& TestCustomFunctions();

// Records "?" placeholders; a sub-select reads tokens up to the closing parenthesis.
class TTestOwner : public deziva::IExpressionParserOwner {
 public:
  void AddParameter(deziva::TExpToken& placeholder) override { Parameters.push_back(&placeholder); }
  void* CreateSubQuery(void*) override { return &SubQuery; }
  std::string ParseSubSelect(deziva::TExpressionParser& parser, void* subQuery) override;

  std::vector<deziva::TExpToken*> Parameters;
  int SubQuery = 0;
  void* QueryDuringSubSelect = nullptr;
};

struct TParseSetup {
  uint16_t ErrorCode = 11949;
  const char* Context = "SQL statement";
  int32_t FirstColumn = 1;
};

// Parses the whole text as one expression; the text must be used up.
std::unique_ptr<deziva::TExpToken> ParseText(std::string_view text, uint32_t flags, TParseSetup setup = {},
                                             TTestOwner* owner = nullptr);

// "b11(a,b10(b,u9(c)))": kind letter (u, b, c partial, x extended, f function) and code, then the
// children; columns by name (qualified "t.x"); constants as 5, 5L, 2.5F, 'text', TRUE, NULL.
std::string Dump(const deziva::TExpToken* node);

}  // namespace tvtest
