// The primaries of the expression grammar: literals, placeholders, parenthesised expressions,
// columns, built-in and custom function calls, CASE, and the SQL data type names.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/expr/expression_parser.h"
#include "engine/expr/name_compare.h"
#include "engine/storage/field_types.h"
#include "engine/storage/names.h"
#include "engine/storage/text_format.h"

namespace deziva {

namespace {

// How the arguments of a built-in function are written.
enum class ESyntax {
  Aggregate,    // ( sum ), needs the aggregate flag
  // Unlike the arguments of the other functions, this one may be a star. ParseFunction puts efStar
  // back for it alone.
  Count,        // ( sum ) with "*" allowed, needs the aggregate flag
  One,          // ( sum )
  TwoFor,       // ( sum FOR or , sum )
  TwoWith,      // ( sum WITH or , sum )
  Substring,    // ( sum FROM or , sum [ FOR or , sum ] )
  Replace,      // ( sum WITH or , sum IN or , sum )
  TwoIn,        // ( sum IN or , sum )
  Cast,         // ( expr AS or , data type )
  Trim,         // ( LEADING|TRAILING|BOTH prim FROM or , sum )
  // The blank goes in front so that the arguments stand as for Trim: the character to remove
  // first, the text second.
  PaddedTrim,   // ( sum ), a " " constant as argument 0
  Extract,      // ( part FROM or , sum )
  Round,        // ( sum [ TO or , prim ] )
  TwoComma,     // ( sum , sum )
  Power,        // ( sum TO or , sum )
  NoArguments,  // optionally ( )
  Rand,         // optionally ( ), ( sum ) or ( RANGE sum )
  If,           // ( expr THEN or , expr ELSE or , expr ), predicates allowed
  IfNull,       // ( expr THEN or , expr ELSE or , expr )
  NullIf,       // ( expr , expr )
  Coalesce,     // ( expr [ , expr ] ... )
  TextSearch,   // ( sum IN or , prim )
  Primary,      // ( prim )
  Case,         // CASE ... END
  True,
  False,
  Null,
};

// One built-in name and how to parse it. ParseFunction copies Code and Type into the new node and
// uses Syntax to choose the grammar of the arguments. Aliases such as LCASE and LOWER share a
// Code, so they give the same tree.
struct TFunctionEntry {
  const char* Name;
  uint8_t Code;
  uint8_t Type;
  // Size of the result value in bytes. With 0 ParseFunction sets no size on the node.
  int32_t Size;
  ESyntax Syntax;
};

// In the order in which names are matched.
constexpr TFunctionEntry Functions[] = {
    {"SUM", fnSum, 0, 0, ESyntax::Aggregate},
    {"RUNSUM", fnRunSum, 0, 0, ESyntax::Aggregate},
    {"AVG", fnAvg, 0, 0, ESyntax::Aggregate},
    {"STDDEV", fnStdDev, 0, 0, ESyntax::Aggregate},
    {"MIN", fnMin, 0, 0, ESyntax::Aggregate},
    {"MAX", fnMax, 0, 0, ESyntax::Aggregate},
    {"COUNT", fnCount, 0, 0, ESyntax::Count},
    {"LOWER", fnLower, ftString, 0, ESyntax::One},
    {"LCASE", fnLower, ftString, 0, ESyntax::One},
    {"UPPER", fnUpper, ftString, 0, ESyntax::One},
    {"UCASE", fnUpper, ftString, 0, ESyntax::One},
    {"LEFT", fnLeft, ftString, 0, ESyntax::TwoFor},
    {"RIGHT", fnRight, ftString, 0, ESyntax::TwoFor},
    {"REPEAT", fnRepeat, ftString, 0, ESyntax::TwoFor},
    {"CONCAT", fnConcat, ftString, 0, ESyntax::TwoWith},
    {"LENGTH", fnLength, ftInteger, 4, ESyntax::One},
    {"SUBSTRING", fnSubstring, ftString, 0, ESyntax::Substring},
    {"REPLACE", fnReplace, ftString, 0, ESyntax::Replace},
    {"POS", fnPos, ftInteger, 4, ESyntax::TwoIn},
    {"POSITION", fnPos, ftInteger, 4, ESyntax::TwoIn},
    {"OCCURS", fnOccurs, ftInteger, 4, ESyntax::TwoIn},
    {"CAST", fnCast, 0, 0, ESyntax::Cast},
    {"TRIM", fnTrimLeading, ftString, 0, ESyntax::Trim},
    {"ALLTRIM", fnTrimBoth, ftString, 0, ESyntax::PaddedTrim},
    {"LTRIM", fnTrimLeading, ftString, 0, ESyntax::PaddedTrim},
    {"RTRIM", fnTrimTrailing, ftString, 0, ESyntax::PaddedTrim},
    {"EXTRACT", fnExtractYear, ftInteger, 4, ESyntax::Extract},
    {"YEARSFROMMSECS", 61, ftInteger, 4, ESyntax::One},
    {"DAYSFROMMSECS", 62, ftInteger, 4, ESyntax::One},
    {"HOURSFROMMSECS", 63, ftInteger, 4, ESyntax::One},
    {"MINSFROMMSECS", 64, ftInteger, 4, ESyntax::One},
    {"SECSFROMMSECS", 65, ftInteger, 4, ESyntax::One},
    {"MSECSFROMMSECS", 66, ftInteger, 4, ESyntax::One},
    {"ABS", fnAbs, 0, 0, ESyntax::One},
    {"ROUND", fnRound, 0, 0, ESyntax::Round},
    {"MOD", fnMod, 0, 0, ESyntax::TwoComma},
    {"ACOS", 73, ftFloat, 8, ESyntax::One},
    {"ASIN", 74, ftFloat, 8, ESyntax::One},
    {"ATAN", 75, ftFloat, 8, ESyntax::One},
    {"ATAN2", 76, ftFloat, 8, ESyntax::TwoComma},
    {"CEILING", 77, ftLargeInt, 8, ESyntax::One},
    {"CEIL", 77, ftLargeInt, 8, ESyntax::One},
    {"COS", 78, ftFloat, 8, ESyntax::One},
    {"COT", 79, ftFloat, 8, ESyntax::One},
    {"DEGREES", 80, ftFloat, 8, ESyntax::One},
    {"EXP", 81, ftFloat, 8, ESyntax::One},
    {"FLOOR", 82, ftLargeInt, 8, ESyntax::One},
    {"LOG", 83, ftFloat, 8, ESyntax::One},
    {"LOG10", 84, ftFloat, 8, ESyntax::One},
    {"PI", fnPi, ftFloat, 8, ESyntax::NoArguments},
    {"POWER", 86, ftFloat, 8, ESyntax::Power},
    {"RADIANS", 87, ftFloat, 8, ESyntax::One},
    {"RAND", fnRand, ftFloat, 8, ESyntax::Rand},
    {"SIGN", 89, ftInteger, 4, ESyntax::One},
    {"SIN", 90, ftFloat, 8, ESyntax::One},
    {"SQRT", 91, ftFloat, 8, ESyntax::One},
    {"TAN", 92, ftFloat, 8, ESyntax::One},
    {"TRUNCATE", fnTruncate, 0, 0, ESyntax::Round},
    {"TRUNC", fnTruncate, 0, 0, ESyntax::Round},
    {"IF", fnIf, 0, 0, ESyntax::If},
    {"IFNULL", fnIfNull, 0, 0, ESyntax::IfNull},
    {"NULLIF", fnNullIf, 0, 0, ESyntax::NullIf},
    {"CASE", fnCase, 0, 0, ESyntax::Case},
    {"COALESCE", fnCoalesce, 0, 0, ESyntax::Coalesce},
    {"TEXTSEARCH", fnTextSearch, ftBoolean, 0, ESyntax::TextSearch},
    {"TEXTOCCURS", fnTextOccurs, ftWord, 0, ESyntax::TextSearch},
    {"LASTAUTOINC", fnLastAutoInc, ftInteger, 4, ESyntax::Primary},
    {"IDENT_CURRENT", fnIdentCurrent, ftInteger, 4, ESyntax::Primary},
    {"CURRENT_DATE", fnCurrentDate, ftDate, 4, ESyntax::NoArguments},
    {"CURRENT_TIME", fnCurrentTime, ftTime, 4, ESyntax::NoArguments},
    {"CURRENT_TIMESTAMP", fnCurrentTimestamp, ftTimeStamp, 8, ESyntax::NoArguments},
    {"CURRENT_GUID", fnCurrentGuid, ftString, 39, ESyntax::NoArguments},
    {"TRUE", 0, ftBoolean, 2, ESyntax::True},
    {"FALSE", 0, ftBoolean, 2, ESyntax::False},
    {"NULL", 0, ftNull, 0, ESyntax::Null},
};

// A qualifier may name the table by its data file.
constexpr std::string_view TableDataFileExtension = ".dat";

// The position in this list is added to fnExtractYear to give the function code, so the order must
// stay that of the codes: DAY, at index 3, becomes fnExtractYear + 3.
constexpr const char* ExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                        "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// What may follow a type name. Length is a mandatory "(n)". PrecisionScale is an optional "(p,
// s)", but once the parenthesis is open both values are needed.
enum class EParameters { None, Length, PrecisionScale };

// One SQL type name with the field type and subtype it stands for. Names that share a Type are
// told apart by SubType, as MONEY is from FLOAT.
struct TDataTypeEntry {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
  EParameters Parameters;
};

// ParseDataType searches from the top and takes the first entry that matches.
constexpr TDataTypeEntry DataTypes[] = {
    {"SMALLINT", ftSmallInt, 0, EParameters::None},
    {"WORD", ftWord, 0, EParameters::None},
    {"INTEGER", ftInteger, 0, EParameters::None},
    {"INT", ftInteger, 0, EParameters::None},
    {"LARGEINT", ftLargeInt, 0, EParameters::None},
    {"AUTOINC", ftInteger, fstAutoInc, EParameters::None},
    {"DECIMAL", ftBcd, 0, EParameters::PrecisionScale},
    {"NUMERIC", ftBcd, 0, EParameters::PrecisionScale},
    {"FLOAT", ftFloat, 0, EParameters::PrecisionScale},
    {"MONEY", ftFloat, fstMoney, EParameters::None},
    {"CHARACTER", ftString, fstFixedChar, EParameters::Length},
    {"CHAR", ftString, fstFixedChar, EParameters::Length},
    {"VARCHAR", ftString, 0, EParameters::Length},
    {"WIDECHAR", ftString, fstWideChar, EParameters::Length},
    {"GUID", ftString, fstGuid, EParameters::None},
    {"BYTES", ftBytes, 0, EParameters::Length},
    {"BINARY", ftBytes, 0, EParameters::Length},
    {"VARBYTES", ftVarBytes, 0, EParameters::Length},
    {"VARBINARY", ftVarBytes, 0, EParameters::Length},
    {"DATE", ftDate, 0, EParameters::None},
    {"TIME", ftTime, 0, EParameters::None},
    {"TIMESTAMP", ftTimeStamp, 0, EParameters::None},
    {"BOOLEAN", ftBoolean, 0, EParameters::None},
    {"BOOL", ftBoolean, 0, EParameters::None},
    {"BIT", ftBoolean, 0, EParameters::None},
    {"BLOB", ftBlob, 0, EParameters::None},
    {"LONGVARBINARY", ftBlob, 0, EParameters::None},
    {"LONGVARCHAR", ftBlob, fstMemo, EParameters::None},
    {"MEMO", ftBlob, fstMemo, EParameters::None},
    {"GRAPHIC", ftBlob, fstGraphic, EParameters::None},
};

// Strips blanks and control characters from both ends of a name, since a bracketed or quoted name
// may contain them: " Name " becomes "Name". The cast to unsigned char keeps bytes from 128 up
// from counting as negative and being stripped as well. A name of blanks only becomes empty.
std::string TrimName(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  // The cut comes after the trimming, so leading blanks don't use up the permitted length. The
  // limit counts bytes.
  return std::string(name.substr(0, MaxNodeNameLength));
}

// Keeps the parse depth, so that deeply nested text gives an error instead of exhausting the stack.
class TDepthGuard {
 public:
  // The count goes up on construction and down again on every way out of the scope, an exception
  // included, so an error deep in the text leaves no false depth behind.
  explicit TDepthGuard(int& depth) : FDepth(depth) { ++FDepth; }
  ~TDepthGuard() { --FDepth; }
  // A copy would lower the counter a second time for a single increment.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  // Refers to the parser's own counter, which all nested guards share.
  int& FDepth;
};

}  // namespace

// Steps over exactly one token, either the keyword or a comma. This is what makes "LEFT(a FOR 3)"
// and "LEFT(a, 3)" give the same arguments. With any other token the error names both choices.
void TExpressionParser::SkipSeparator(std::string_view keyword) {
  if (IsKeyword(keyword) || FTokenType == ',') {
    NextToken();
    return;
  }
  RaiseExpected(std::string(keyword) + " or ,");
}

// Expects the first token of the primary to be current and leaves the token after the primary
// current, a convention that the other parse methods here follow too. The flags say which
// constructs the place allows. Parentheses and function arguments lead back here through
// ParseExpression and ParseSum, so this is where the depth is counted.
TExpTokenPtr TExpressionParser::ParsePrimary(uint32_t flags) {
  // The guard stands before the test, so the count is restored even when the test itself raises
  // the error. A nesting of exactly MaxParseDepth is still accepted.
  TDepthGuard guard(FDepth);
  if (FDepth > MaxParseDepth) RaiseAt("Expression too complex in " + ContextName, CurrentMark());
  MarkToken();
  switch (FTokenType) {
    case ttInteger:
    // An integer literal gets the first type that holds it: 5 becomes a 32-bit integer, 3000000000
    // a 64-bit one, and 99999999999999999999, too large for both, a float. A ttNumber token goes
    // straight to float. The decimal separator in expression text is a point.
    case ttNumber: {
      TExpTokenPtr node = NewNode(nkConstant, 0);
      const std::string text = GetTokenText();
      int32_t integer;
      int64_t large;
      double real;
      if (FTokenType == ttInteger && TryTextToInt32(text, integer))
        node->SetIntegerValue(integer);
      else if (FTokenType == ttInteger && TryTextToInt64(text, large))
        node->SetLargeIntValue(large);
      else if (TryTextToFloat(text, '.', real))
        node->SetFloatValue(real);
      else
        RaiseExpected("numeric expression");
      NextToken();
      return node;
    }
    case ttString: {
      TExpTokenPtr node = NewNode(nkConstant, 0);
      const std::string value = GetTokenString();
      node->SetStringValue(value);
      node->IsNull = value.empty();  // '' is NULL
      NextToken();
      return node;
    }
    case ttCharCode: {
      // Drops the leading marker of the token and keeps the digits, so digits of "65" give the
      // string "A".
      const std::string digits = GetTokenText().substr(1);
      int32_t code = -1;
      // The code has to fit in one byte, hence the limit of 255.
      if (digits.empty() || !TryTextToInt32(digits, code) || code > 255) {
        RaiseExpected("character constant");
      }
      TExpTokenPtr node = NewNode(nkConstant, 0);
      // Built with a count of one, so code 0 gives a string of one zero character and not an empty
      // string, which would be NULL as a literal.
      node->SetStringValue(std::string(1, static_cast<char>(code)));
      NextToken();
      return node;
    }
    case '(': {
      NextToken();
      // Parentheses leave no node of their own; the grouping survives only in the shape of the
      // tree. efStar is cleared because a star must stand directly where it is allowed, so
      // "COUNT((*))" is an error.
      TExpTokenPtr inner = ParseExpression(flags & ~efStar);
      Skip(')');
      return inner;
    }
    case '*': {
      if (!(flags & efStar)) RaiseInvalidExpression();
      // Remembers where the star stands. For a qualified star ParseColumn stores the mark of the
      // qualifier instead.
      FStarMark = FMark;
      TExpTokenPtr node = NewNode(nkColumn, 0);
      node->ColumnName = "*";
      NextToken();
      return node;
    }
    // A placeholder is a constant that starts as NULL. The Owner, if there is one, is handed the
    // node itself and not a copy; without an Owner the node simply stays a NULL constant.
    case '?': {
      if (!(flags & efParameters)) RaiseInvalidExpression();
      TExpTokenPtr node = NewNode(nkConstant, 0);
      node->IsNull = true;
      if (Owner) Owner->AddParameter(*node);
      NextToken();
      return node;
    }
    // Bracketed and quoted names skip the function lookup, which is how a column named like a
    // function, such as Left or Count, can be written.
    case ttBracketName:
    case ttQuotedName:
      return ParseColumn(flags);
    // The order of the lookup decides what a plain name means: built-in function, then custom
    // function, then column. A custom function with the name of a built-in one is therefore never
    // reached, and adding an entry to Functions takes that name away from unquoted columns.
    case ttIdentifier: {
      for (size_t i = 0; i < std::size(Functions); ++i) {
        if (IsKeyword(Functions[i].Name)) return ParseFunction(static_cast<int>(i), flags);
      }
      if (CustomFunctions) {
        if (const TCustomFunction* custom = CustomFunctions->FindCustomFunction(GetTokenString())) {
          TExpTokenPtr node = NewNode(nkFunction, fnCustom);
          // The result type comes from the declaration of the custom function, not from its
          // arguments.
          node->DataType = custom->ResultType;
          node->SubType = custom->ResultSubType;
          node->SetValueSize(FieldTypeValueSize(custom->ResultType, custom->ResultSubType));
          NextToken();
          // The parentheses are required even for a function without parameters, unlike those of
          // PI or CURRENT_DATE.
          Skip('(');
          // Reads exactly ParamCount arguments, so the closing parenthesis is expected right after
          // the last declared one. Only a comma separates them.
          for (int k = 0; k < custom->ParamCount; ++k) {
            if (k > 0) Skip(',');
            node->Arguments.push_back(ParseExpression(flags & ~efStar));
          }
          Skip(')');
          return node;
        }
      }
      return ParseColumn(flags);
    }
    default:
      RaiseExpected("expression");
  }
}

// Reads "name", "table.name" or "table.*". At most one qualifier is taken; a second point is left
// for the caller as the current token.
TExpTokenPtr TExpressionParser::ParseColumn(uint32_t flags) {
  TExpTokenPtr node = NewNode(nkColumn, 0);
  // Kept as written because its role is not known yet: it is the column unless a point follows,
  // and then it is the table. ColumnName is filled for the first case and overwritten in the
  // second.
  const std::string first = GetTokenString();
  node->ColumnName = TrimName(first);
  NextToken();
  if (FTokenType != '.') return node;
  if (!(flags & efQualified)) RaiseInvalidExpression();
  const TMark qualifier = FMark;
  NextToken();
  if (FTokenType == '*') {
    if (!(flags & efStar)) RaiseInvalidExpression();
    // The mark goes back to the qualifier, so the position covers the whole "table.*" and not just
    // the star.
    FStarMark = qualifier;
    node->ColumnName = "*";
  } else if (IsNameToken()) {
    node->ColumnName = TrimName(GetTokenString());
  } else {
    RaiseExpected("identifier");
  }
  // Set while the last part of the name is still the current token, so this has to stay before
  // NextToken.
  node->Text = GetMarkedText();
  node->TableName = TableNameFromFileName(first, TableDataFileExtension).substr(0, MaxNodeNameLength);
  NextToken();
  return node;
}

// Parses a call to the built-in function at index `entry` of Functions, with its name as the
// current token. The first switch deals with what has no parentheses or needs permission; then
// come the functions whose parentheses are optional, and last those that require them. Arguments
// are stored in the order in which they are written.
TExpTokenPtr TExpressionParser::ParseFunction(int entry, uint32_t flags) {
  const TFunctionEntry& function = Functions[entry];
  // The star permission belongs to the call itself and must not pass into its arguments.
  const uint32_t argumentFlags = flags & ~efStar;
  TExpTokenPtr node = NewNode(nkFunction, function.Code);
  node->DataType = function.Type;
  if (function.Size > 0) node->SetValueSize(function.Size);
  switch (function.Syntax) {
    case ESyntax::True:
    case ESyntax::False:
      // The node was made as a function; TRUE, FALSE and NULL turn it into a constant, so no
      // function node is left to evaluate for them.
      node->Kind = nkConstant;
      node->SetBooleanValue(function.Syntax == ESyntax::True);
      NextToken();
      return node;
    case ESyntax::Null:
      node->Kind = nkConstant;
      node->IsNull = true;
      NextToken();
      return node;
    // CASE ends with END instead of a parenthesis, so it has to leave before Skip('(').
    case ESyntax::Case:
      NextToken();
      return ParseCase(std::move(node), argumentFlags);
    case ESyntax::Aggregate:
    case ESyntax::Count:
      if (!(flags & efAggregates)) RaiseInvalidExpression();
      break;
    default:
      break;
  }
  NextToken();
  auto sum = [&] { node->Arguments.push_back(ParseSum(argumentFlags)); };
  auto expr = [&](uint32_t extra = 0) { node->Arguments.push_back(ParseExpression(argumentFlags | extra)); };
  // Takes a single primary, with no operators: after the first operand of "LASTAUTOINC('a' + 'b')"
  // the closing parenthesis is expected, and the "+" is an error.
  auto prim = [&] { node->Arguments.push_back(ParsePrimary(argumentFlags)); };

  if (function.Syntax == ESyntax::NoArguments || function.Syntax == ESyntax::Rand) {
    // The parentheses may be left out.
    if (!SkipOptional('(')) return node;
    if (function.Syntax == ESyntax::Rand && FTokenType != ')') {
      // RANGE is only a filler word and leaves no trace in the tree: "RAND(RANGE 10)" and
      // "RAND(10)" both get the single argument 10, while "RAND" and "RAND()" get none.
      if (IsKeyword("RANGE")) NextToken();
      sum();
    }
    Skip(')');
    return node;
  }

  Skip('(');
  switch (function.Syntax) {
    case ESyntax::Aggregate:
    case ESyntax::One:
      sum();
      break;
    case ESyntax::Count:
      // "COUNT(*)" thus gets a column node named "*" as its argument.
      node->Arguments.push_back(ParseSum(argumentFlags | efStar));
      break;
    case ESyntax::TwoFor:
      sum();
      SkipSeparator("FOR");
      sum();
      break;
    case ESyntax::TwoWith:
      sum();
      SkipSeparator("WITH");
      sum();
      break;
    case ESyntax::Substring:
      sum();
      SkipSeparator("FROM");
      sum();
      if (IsKeyword("FOR") || FTokenType == ',') {
        NextToken();
        sum();
      }
      break;
    // The text to work on comes last: "REPLACE(a WITH b IN c)" stores a, b, c as arguments 0, 1
    // and 2.
    case ESyntax::Replace:
      sum();
      SkipSeparator("WITH");
      sum();
      SkipSeparator("IN");
      sum();
      break;
    case ESyntax::TwoIn:
      sum();
      SkipSeparator("IN");
      sum();
      break;
    case ESyntax::Cast:
      expr();
      SkipSeparator("AS");
      // The target type is written into the CAST node itself, and its length or precision and
      // scale follow the operand as arguments: "CAST(x AS CHAR(20))" holds x and 20, "CAST(x AS
      // DECIMAL(10, 2))" holds x, 10 and 2.
      ParseDataType(*node, argumentFlags, false);
      break;
    // The table can give only one code for TRIM, so the word read here always replaces it.
    case ESyntax::Trim:
      if (IsKeyword("LEADING"))
        node->Code = fnTrimLeading;
      else if (IsKeyword("TRAILING"))
        node->Code = fnTrimTrailing;
      else if (IsKeyword("BOTH"))
        node->Code = fnTrimBoth;
      else
        RaiseExpected("LEADING, TRAILING, or BOTH");
      NextToken();
      prim();
      SkipSeparator("FROM");
      sum();
      break;
    // Adds the blank that the user doesn't write, so "LTRIM(x)" becomes the same call as
    // "TRIM(LEADING ' ' FROM x)". The constant matches no token of the text, so its fields are
    // filled in by hand.
    case ESyntax::PaddedTrim: {
      auto blank = std::make_unique<TExpToken>();
      blank->Kind = nkConstant;
      blank->Text = "' '";
      blank->SetStringValue(" ");
      blank->Query = CurrentQuery;
      node->Arguments.push_back(std::move(blank));
      sum();
      break;
    }
    case ESyntax::Extract: {
      int part = -1;
      for (int k = 0; k < static_cast<int>(std::size(ExtractParts)); ++k) {
        if (IsKeyword(ExtractParts[k])) part = k;
      }
      if (part < 0)
        RaiseExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      node->Code = static_cast<uint8_t>(fnExtractYear + part);
      NextToken();
      SkipSeparator("FROM");
      sum();
      break;
    }
    case ESyntax::Round:
      sum();
      // The second argument is stored only when written, so "ROUND(x)" has one argument and code
      // that reads the node must check the count.
      if (IsKeyword("TO") || FTokenType == ',') {
        NextToken();
        prim();
      }
      break;
    case ESyntax::TwoComma:
      sum();
      Skip(',');
      sum();
      break;
    case ESyntax::Power:
      sum();
      SkipSeparator("TO");
      sum();
      break;
    case ESyntax::If:
    case ESyntax::IfNull: {
      // IF needs conditions such as "a > 1" as operands, so predicates are switched on for all
      // three of its parts. IFNULL gets only what the surrounding flags already allow.
      const uint32_t extra = function.Syntax == ESyntax::If ? efPredicates : 0;
      expr(extra);
      SkipSeparator("THEN");
      expr(extra);
      SkipSeparator("ELSE");
      expr(extra);
      break;
    }
    case ESyntax::NullIf:
      expr();
      if (FTokenType != ',') RaiseExpected(",");
      NextToken();
      expr();
      break;
    case ESyntax::Coalesce:
      // At least one argument is required, since the list is tested for a comma only after the
      // first.
      do {
        expr();
      } while (SkipOptional(','));
      break;
    case ESyntax::TextSearch:
      sum();
      SkipSeparator("IN");
      prim();
      break;
    case ESyntax::Primary:
      prim();
      break;
    // The syntaxes without a case here have all returned above, before the opening parenthesis was
    // read.
    default:
      break;
  }
  Skip(')');
  return node;
}

// Builds a CASE node with two arguments, the list of conditions and the list of results. Condition
// i belongs to result i, and one more result at the end is the ELSE value. "CASE a WHEN 1 THEN 'x'
// WHEN 2 THEN 'y' END" gives the conditions a = 1 and a = 2 and the results 'x', 'y' and NULL.
TExpTokenPtr TExpressionParser::ParseCase(TExpTokenPtr node, uint32_t flags) {
  TExpTokenPtr operand;
  if (!IsKeyword("WHEN")) operand = ParseExpression(flags);
  // Checks the word without stepping over it, so the loop below finds it again. The check also
  // guarantees at least one WHEN branch.
  ExpectKeyword("WHEN");
  auto conditions = std::make_unique<TExpToken>();
  conditions->Kind = nkFunction;
  conditions->Code = fnCaseConditions;
  conditions->Query = CurrentQuery;
  auto results = std::make_unique<TExpToken>();
  results->Kind = nkFunction;
  results->Code = fnCaseResults;
  results->Query = CurrentQuery;
  while (IsKeyword("WHEN")) {
    NextToken();
    TExpTokenPtr condition = ParseExpression(flags);
    if (operand) {
      // Simple CASE: each WHEN value v becomes operand = v.
      auto equal = std::make_unique<TExpToken>();
      equal->Kind = nkBinary;
      equal->Code = opEqual;
      equal->Text = "=";
      equal->DataType = ftBoolean;
      // The comparison takes the position of the WHEN value. It has to be read here, before
      // `condition` is moved into Right.
      equal->Line = condition->Line;
      equal->Column = condition->Column;
      equal->Query = CurrentQuery;
      // Each comparison owns its Left, so every branch needs a copy of its own. The parsed operand
      // serves only as the pattern and is freed on return.
      equal->Left = CopyExpression(operand.get());
      equal->Right = std::move(condition);
      condition = std::move(equal);
    }
    conditions->Arguments.push_back(std::move(condition));
    ExpectKeyword("THEN");
    NextToken();
    results->Arguments.push_back(ParseExpression(flags));
  }
  if (IsKeyword("ELSE")) {
    NextToken();
    results->Arguments.push_back(ParseExpression(flags));
  } else {
    // A missing ELSE becomes an explicit NULL, which keeps the number of results at one more than
    // the number of conditions in every CASE.
    auto null = std::make_unique<TExpToken>();
    null->Kind = nkConstant;
    null->Text = "NULL";
    null->IsNull = true;
    null->Query = CurrentQuery;
    results->Arguments.push_back(std::move(null));
  }
  ExpectKeyword("END");
  NextToken();
  // The order is fixed: conditions are argument 0, results argument 1.
  node->Arguments.push_back(std::move(conditions));
  node->Arguments.push_back(std::move(results));
  return node;
}

// Reads a type name with its parameters into `node`. When no type name is found and `optional` is
// set, it returns false with no token consumed and `node` unchanged, so the caller can go on with
// the same token. Otherwise a missing type is an error.
bool TExpressionParser::ParseDataType(TExpToken& node, uint32_t flags, bool optional) {
  const TDataTypeEntry* type = nullptr;
  for (const TDataTypeEntry& entry : DataTypes) {
    if (IsKeyword(entry.Name)) {
      type = &entry;
      break;
    }
  }
  if (!type) {
    if (optional) return false;
    RaiseExpected("SQL data type");
  }
  node.DataType = type->Type;
  node.SubType = type->SubType;
  NextToken();
  const uint32_t argumentFlags = flags & ~efStar;
  // "INTEGER IDENTITY" ends up the same as AUTOINC. The subtype test keeps AUTOINC itself from
  // taking the word a second time.
  if (type->Type == ftInteger && type->SubType == 0 && IsKeyword("IDENTITY")) {
    node.SubType = fstAutoInc;
    NextToken();
  } else if (type->Parameters == EParameters::Length) {
    Skip('(');
    // Index 1 leaves argument 0 to the operand, which CAST has stored before calling this.
    node.SetArgument(1, ParsePrimary(argumentFlags));
    Skip(')');
  } else if (type->Parameters == EParameters::PrecisionScale && SkipOptional('(')) {
    // "DECIMAL" alone stores no arguments, and "DECIMAL(10, 2)" stores 10 and 2. "DECIMAL(10)" is
    // an error, because the comma is required.
    node.SetArgument(1, ParsePrimary(argumentFlags));
    Skip(',');
    node.SetArgument(2, ParsePrimary(argumentFlags));
    Skip(')');
  }
  return true;
}

}  // namespace deziva
