/*
 * Turns an expression text into a tree and a tree into a short text that tests can compare.
 * ParseText sets up a parser with the shared function catalog and an owner; Dump walks the tree
 * recursively. The owner's ParseSubSelect collects the tokens of a sub-select as text instead of
 * building a tree for them.
 */
#include "tests/support/expr_parse_fixture.h"

#include <cstring>
#include <stdexcept>

#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"

namespace tvtest {

using namespace deziva;

const TEngineHooks& TestCustomFunctions() {
  // Built on the first call and kept until the program ends, so parsers can hold its address.
  static const TEngineHooks& hooks = []() -> const TEngineHooks& {
    static TEngineHooks engineHooks;
    engineHooks.SetFunctionListHandler(nullptr, [](void*, uint16_t& count, std::span<TCustomFunction> slots) {
      slots[0].Name = "MYFUNC";
      slots[0].ResultType = ftInteger;
      slots[0].ParamCount = 2;
      count = 1;
    });
    engineHooks.LoadCustomFunctions();
    return engineHooks;
  }();
  return hooks;
}

// Stops on the closing parenthesis that belongs to the sub-select and leaves it as the current
// token. For the tokens "( 1 ) )" depth goes 1, then 0, and the result is "( 1 )".
std::string TTestOwner::ParseSubSelect(TExpressionParser& parser, void*) {
  QueryDuringSubSelect = parser.CurrentQuery;
  std::string text;
  int depth = 0;
  while (!(parser.IsTokenType(')') && depth == 0)) {
    if (parser.IsTokenType(ttEnd)) parser.RaiseExpectedChar(')');
    if (parser.IsTokenType('(')) ++depth;
    if (parser.IsTokenType(')')) --depth;
    if (!text.empty()) text += " ";
    text += parser.GetTokenText();
    parser.NextToken();
  }
  return text;
}

// Without an owner a local one serves the call and its recorded parameters are lost; pass one to
// inspect them afterwards.
std::unique_ptr<TExpToken> ParseText(std::string_view text, uint32_t flags, TParseSetup setup,
                                     TTestOwner* owner) {
  TTestOwner localOwner;
  TExpressionParser parser(owner ? owner : &localOwner);
  parser.ErrorCode = setup.ErrorCode;
  parser.ContextName = setup.Context;
  parser.TableName = "Customer";
  parser.CustomFunctions = &TestCustomFunctions();
  parser.SetExpression(text, 1, setup.FirstColumn);
  parser.NextToken();
  auto tree = parser.ParseExpression(flags);
  if (!parser.IsTokenType(ttEnd)) parser.RaiseExpected("end of expression");
  return tree;
}

std::string Dump(const TExpToken* node) {
  if (!node) return "-";
  switch (node->Kind) {
    case nkColumn:
      return (node->TableName.empty() ? "" : node->TableName + ".") + node->ColumnName;
    case nkConstant: {
      if (node->IsNull) return "NULL";
      switch (node->DataType) {
        case ftString:
          return "'" + node->StringValue() + "'";
        case ftInteger: {
          int32_t v;
          std::memcpy(&v, node->Value(), 4);
          return std::to_string(v);
        }
        case ftLargeInt: {
          int64_t v;
          std::memcpy(&v, node->Value(), 8);
          return std::to_string(v) + "L";
        }
        case ftFloat: {
          double v;
          std::memcpy(&v, node->Value(), 8);
          return EngineFloatToStr(v) + "F";
        }
        case ftBoolean:
          return node->Value()[0] ? "TRUE" : "FALSE";
        default:
          return "?";
      }
    }
    default: {
      // Indexed by node kind; a kind of 9 or more prints "?" instead of reading past the letters.
      static const char letters[] = "?ubcxcc?f";
      std::string out =
          std::string(1, node->Kind < 9 ? letters[node->Kind] : '?') + std::to_string(node->Code) + "(";
      // An absent Left or Right is left out, while a null argument still prints as "-", so
      // argument positions stay visible.
      std::vector<const TExpToken*> children;
      if (node->Left) children.push_back(node->Left.get());
      if (node->Right) children.push_back(node->Right.get());
      for (const auto& argument : node->Arguments) children.push_back(argument.get());
      for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + Dump(children[i]);
      return out + ")";
    }
  }
}

}  // namespace tvtest
