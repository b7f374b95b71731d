// Tokenizer, error reporting and the operator levels of the expression grammar. The primaries,
// functions and data types are in expression_primary.cpp.

#include "engine/expr/expression_parser.h"

#include <algorithm>

#include "engine/expr/name_compare.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The cast matters where char is signed: bytes 128 to 254 would compare as negative numbers, and
// names with letters beyond ASCII would be refused. Byte 255 starts no name and becomes a
// one-character token.
bool IsIdentStart(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}
// Digits and the three signs continue a name but cannot start one, so "a$1" is one identifier
// while "$1" gives a '$' token and then an integer.
bool IsIdentChar(char c) {
  return IsIdentStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}
bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Removes the doubled form of `quote` ("''" becomes "'").
std::string Undouble(std::string_view text, char quote) {
  // A pair is copied once and its second half skipped, so three quotes in a row give two: the
  // first pair collapses and the third stands alone.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
  }
  return out;
}

}  // namespace

// Loads the text without reading a token: the type stays ttEnd until the caller's first NextToken.
// The first line and column are where this text starts in its surrounding source, so that errors
// report positions there.
void TExpressionParser::SetExpression(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  // The text ends at its first zero byte, as a null-terminated copy would.
  FText.assign(text.substr(0, std::min(text.find('\0'), text.size())));
  FPos = FTokenStart = FTokenEnd = FPreviousEnd = FExpressionStart = FSubExpressionStart = 0;
  FTokenType = ttEnd;
  FLine = firstLine;
  FLineStart = 0;
  FColumnBase = firstColumn;
  FMark = FStarMark = CurrentMark();
  FDepth = 0;
}

void TExpressionParser::CountLineEnd() {
  // CR, LF or CR LF end one line.
  if (At(FPos) == '\r' && At(FPos + 1) == '\n') ++FPos;
  ++FPos;
  ++FLine;
  FLineStart = FPos;
  // The caller's first column applies to the first line only; columns on later lines count from 1.
  FColumnBase = 1;
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    const char c = At(FPos);
    // Every control character counts as a blank. Zero is excluded because it marks the end of the
    // text, and stepping over it would leave the text.
    if (c != '\0' && static_cast<unsigned char>(c) <= 32) {
      if (IsLineEnd(c))
        CountLineEnd();
      else
        ++FPos;
    } else if (c == '-' && At(FPos + 1) == '-') {
      while (At(FPos) != '\0' && !IsLineEnd(At(FPos))) ++FPos;
    } else if (c == '/' && At(FPos + 1) == '*') {
      FPos += 2;
      for (;;) {
        const char d = At(FPos);
        if (d == '\0') {
          // An unclosed comment puts an empty token at the end of the text, which makes
          // RaiseExpectedChar report "Missing /" there instead of quoting the token before the
          // comment.
          FTokenStart = FTokenEnd = FPos;
          FTokenType = ttEnd;
          RaiseExpectedChar('/');
        }
        if (d == '*' && At(FPos + 1) == '/') {
          FPos += 2;
          break;
        }
        // Line ends inside a comment must be counted too, or every later token would report too
        // small a line number.
        if (IsLineEnd(d))
          CountLineEnd();
        else
          ++FPos;
      }
    } else {
      return;
    }
  }
}

// Expects FTokenStart at the opening quote. A quoted token may not cross a line end.
void TExpressionParser::ScanQuoted(char quote) {
  size_t p = FTokenStart + 1;
  for (;;) {
    const char c = At(p);
    if (c == '\0' || IsLineEnd(c)) {
      // The found text stops before the character that precedes the line or text end.
      FTokenEnd = std::max(FTokenStart, p - 1);
      FPos = p;
      RaiseExpectedChar(quote);
    }
    // A doubled quote belongs to the content and both halves are passed; a single one closes the
    // token. In 'it''s' the quotes at offsets 3 and 4 are a pair and the one at 6 ends the token,
    // so FTokenEnd becomes 7.
    if (c == quote) {
      if (At(p + 1) != quote) break;
      ++p;
    }
    ++p;
  }
  FTokenEnd = FPos = p + 1;
}

int TExpressionParser::NextToken() {
  // Taken before blanks and comments are skipped, so the source getters, which cut at
  // FPreviousEnd, return text without the blanks that follow the last token.
  FPreviousEnd = FPos;
  SkipBlanksAndComments();
  FTokenStart = FPos;
  const char c = At(FPos);
  size_t p = FPos;
  if (c == '\0') {
    FTokenType = ttEnd;
  } else if (IsIdentStart(c)) {
    while (IsIdentChar(At(p))) ++p;
    FTokenType = ttIdentifier;
  } else if (c == '#') {
    ++p;
    while (IsDigit(At(p))) ++p;
    FTokenType = ttCharCode;
  } else if (c == '\'' || c == '"') {
    FTokenType = c == '\'' ? ttString : ttQuotedName;
    ScanQuoted(c);
    // ScanQuoted has already set FTokenEnd and FPos. Falling through to the common end would set
    // them back to p, which still stands at the opening quote.
    return FTokenType;
  } else if (c == '[') {
    while (At(p) != '\0' && At(p) != ']') ++p;
    if (At(p) == '\0') {
      FTokenType = ttBracketName;
      FTokenEnd = FPos = p;
      RaiseExpectedChar(']');
    }
    ++p;
    FTokenType = ttBracketName;
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(p + 1)))) {
    // Digits alone stay ttInteger; a point or an exponent letter turns the token into ttNumber. So
    // "12" is an integer, "1.5" and ".5" are numbers.
    FTokenType = c == '.' ? ttNumber : ttInteger;
    if (c == '.') ++p;
    while (IsDigit(At(p))) ++p;
    for (;;) {
      const char d = At(p);
      // A sign belongs to the number only directly after the exponent letter: "1e-5" is one token,
      // "1-5" is three. Reading p - 1 is valid because at least one character has been consumed.
      const bool afterE = At(p - 1) == 'E' || At(p - 1) == 'e';
      if (d == '.' && c == '.') break;  // a number that began with "." takes no second one
      if (IsDigit(d) || d == '.' || d == 'E' || d == 'e' || ((d == '+' || d == '-') && afterE)) {
        ++p;
        FTokenType = ttNumber;
      } else {
        break;
      }
    }
  } else {
    ++p;
    // A one-character token has its own character code as type, which is why the parser compares
    // FTokenType with literals such as '(' or '='.
    FTokenType = static_cast<unsigned char>(c);
  }
  FTokenEnd = FPos = p;
  return FTokenType;
}

std::string TExpressionParser::GetTokenText() const {
  return FText.substr(FTokenStart, FTokenEnd - FTokenStart);
}

// Strips the delimiters and collapses doubled quotes. A string collapses only the apostrophe, so a
// doubled " inside it stays as written; names collapse both kinds. GetTokenText returns the same
// token with its delimiters.
std::string TExpressionParser::GetTokenString() const {
  std::string_view raw(FText.data() + FTokenStart, FTokenEnd - FTokenStart);
  if ((FTokenType == ttBracketName || FTokenType == ttString || FTokenType == ttQuotedName) &&
      raw.size() >= 2) {
    raw = raw.substr(1, raw.size() - 2);
  }
  if (FTokenType == ttString) return Undouble(raw, '\'');
  return Undouble(Undouble(raw, '\''), '"');
}

bool TExpressionParser::IsNameToken() const {
  return FTokenType == ttIdentifier || FTokenType == ttBracketName || FTokenType == ttQuotedName;
}

// Only a bare identifier can be a keyword, so [OR] and "OR" remain usable as names.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  return FTokenType == ttIdentifier &&
         SameNameNoCase(std::string_view(FText).substr(FTokenStart, FTokenEnd - FTokenStart), word);
}

void TExpressionParser::ExpectKeyword(std::string_view word) {
  if (!IsKeyword(word)) RaiseExpected(word);
}

// Moves on only when the token matches, so it can drive list loops such as the commas of IN.
bool TExpressionParser::SkipOptional(int type) {
  if (FTokenType != type) return false;
  NextToken();
  return true;
}

// Checks without moving on; Skip does both.
void TExpressionParser::ExpectChar(int type) {
  if (FTokenType != type) RaiseExpectedChar(static_cast<char>(type));
}

void TExpressionParser::Skip(int type) {
  ExpectChar(type);
  NextToken();
}

// The mark supplies the text, line and column of the nodes made after it, so it must be set while
// the operator is still the current token.
void TExpressionParser::MarkToken() {
  FMark = CurrentMark();
}

TExpTokenPtr TExpressionParser::NewToken() const {
  auto node = std::make_unique<TExpToken>();
  node->Text = GetMarkedText();
  node->Line = FMark.Line;
  node->Column = GetMarkedColumn();
  node->Query = CurrentQuery;
  return node;
}

TExpTokenPtr TExpressionParser::NewNode(uint8_t kind, uint8_t code) const {
  auto node = NewToken();
  node->Kind = kind;
  node->Code = code;
  return node;
}

int32_t TExpressionParser::GetColumn() const {
  return static_cast<int32_t>(FTokenStart - FLineStart) + FColumnBase;
}

int32_t TExpressionParser::GetMarkedColumn() const {
  return static_cast<int32_t>(FMark.Start - FMark.LineStart) + FMark.ColumnBase;
}

// Runs from the mark to the end of the current token and so grows with each NextToken: marked at
// "<" with "=" current, it gives "<=".
std::string TExpressionParser::GetMarkedText() const {
  if (FTokenEnd < FMark.Start) return {};
  return FText.substr(FMark.Start, FTokenEnd - FMark.Start);
}

// Ends at the previous token, because the parser has by then already read the token that follows
// the expression.
std::string TExpressionParser::GetExpressionSource() const {
  if (FPreviousEnd < FExpressionStart) return {};
  return FText.substr(FExpressionStart, FPreviousEnd - FExpressionStart);
}

std::string TExpressionParser::GetSubExpressionSource() const {
  if (FPreviousEnd < FSubExpressionStart) return {};
  std::string text = FText.substr(FSubExpressionStart, FPreviousEnd - FSubExpressionStart);
  std::erase_if(text, [](char c) { return IsLineEnd(c); });
  return text;
}

std::string TExpressionParser::GetSourceFrom(size_t position) const {
  if (FPreviousEnd < position) return {};
  return FText.substr(position, FPreviousEnd - position);
}

// ---- Errors ----

void TExpressionParser::RaiseAt(const std::string& message, const TMark& mark) {
  TErrorNames names;
  names.DatabaseName = DatabaseName;
  names.TableName = TableName;
  // The message is cut to 255 characters; long source text quoted in it is what may be lost.
  names.Message = message.substr(0, 255);
  names.Line = mark.Line;
  names.Column = static_cast<int32_t>(mark.Start - mark.LineStart) + mark.ColumnBase;
  RaiseEngineError(ErrorCode, names);
}

// With atMarked, both the position and the quoted text start at the mark; otherwise they are those
// of the current token. At the end of the text there is nothing to quote, so the message says
// "Missing".
void TExpressionParser::RaiseExpected(std::string_view what, bool atMarked) {
  const std::string tail = " in " + ContextName;
  if (FTokenType == ttEnd) RaiseAt("Missing " + std::string(what) + tail, atMarked ? FMark : CurrentMark());
  const std::string found = atMarked ? GetMarkedText() : GetTokenText();
  RaiseAt("Expected " + std::string(what) + " but instead found " + found + tail,
          atMarked ? FMark : CurrentMark());
}

void TExpressionParser::RaiseExpectedChar(char c) {
  // Looks at the text rather than at FTokenType, so it also works while a token is still being
  // scanned.
  const char first = At(FTokenStart);
  const std::string tail = " in " + ContextName;
  if (first == '\0' || IsLineEnd(first)) RaiseAt(std::string("Missing ") + c + tail, CurrentMark());
  RaiseAt(std::string("Expected ") + c + " but instead found " + GetTokenText() + tail, CurrentMark());
}

void TExpressionParser::RaiseInvalidExpression(bool atMarked) {
  const std::string found = atMarked ? GetMarkedText() : GetTokenText();
  RaiseAt("Invalid expression " + found + " found " + " in " + ContextName, atMarked ? FMark : CurrentMark());
}

// Called on a left operand once an operator follows it: a star may only stand alone as the whole
// expression. The mark goes back to FStarMark, so the message quotes from there through the
// operator.
void TExpressionParser::CheckNotStar(const TExpToken& node) {
  if (node.Kind != nkColumn || node.ColumnName != "*") return;
  FMark = FStarMark;
  RaiseInvalidExpression(true);
}

// ---- Operator levels ----

TExpTokenPtr TExpressionParser::ParseExpression(uint32_t flags) {
  // Each level parses its operands with the next tighter one: OR, AND, NOT, predicates, sums,
  // terms, signs, primaries. The loop nests to the left, so "a OR b OR c" becomes (a OR b) OR c
  // and the tree gets one level deeper per operator.
  TExpTokenPtr left = ParseConjunction(flags);
  while (IsKeyword("OR")) {
    CheckNotStar(*left);
    MarkToken();
    TExpTokenPtr node = NewNode(nkBinary, opOr);
    node->DataType = ftBoolean;
    NextToken();
    node->Left = std::move(left);
    // Only the first operand may still be a star; every operand after an operator is parsed
    // without efStar.
    node->Right = ParseConjunction(flags & ~efStar);
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseConjunction(uint32_t flags) {
  TExpTokenPtr left = ParseNegation(flags);
  while (IsKeyword("AND")) {
    CheckNotStar(*left);
    MarkToken();
    TExpTokenPtr node = NewNode(nkBinary, opAnd);
    node->DataType = ftBoolean;
    NextToken();
    node->Left = std::move(left);
    node->Right = ParseNegation(flags & ~efStar);
    left = std::move(node);
  }
  return left;
}

// NOT binds looser than a comparison and tighter than AND: "NOT a = b AND c" reads as (NOT (a =
// b)) AND c.
TExpTokenPtr TExpressionParser::ParseNegation(uint32_t flags) {
  if (!IsKeyword("NOT")) return ParsePredicate(flags);
  MarkToken();
  TExpTokenPtr node = NewNode(nkUnary, opNot);
  node->DataType = ftBoolean;
  NextToken();
  // A second NOT is not an operator here: the predicate reads it as a name.
  node->Left = ParsePredicate(flags & ~efStar);
  return node;
}

// Takes at most one predicate after the sum and does not loop: in "a = b = c" the second "=" is
// left for the caller.
TExpTokenPtr TExpressionParser::ParsePredicate(uint32_t flags) {
  TExpTokenPtr left = ParseSum(flags);
  const uint32_t operandFlags = flags & ~efStar;
  auto comparison = [&](uint8_t code) {
    TExpTokenPtr node = NewNode(nkBinary, code);
    node->Text = GetMarkedText();
    node->DataType = ftBoolean;
    NextToken();
    node->Left = std::move(left);
    node->Right = ParseSum(operandFlags);
    return node;
  };
  if (FTokenType == '=') {
    MarkToken();
    return comparison(opEqual);
  }
  if (FTokenType == '<' || FTokenType == '>') {
    const int first = FTokenType;
    MarkToken();
    // Must be made before NextToken; afterwards the marked text would include the next token, and
    // "a < b" would give the node the text "< b".
    TExpTokenPtr probe = NewToken();  // the one-character form, kept when nothing follows
    NextToken();
    // The two characters are separate tokens, so blanks may stand between them, and both orders
    // mean not equal.
    if (first == '<' && FTokenType == '>') return comparison(opNotEqual);
    if (first == '>' && FTokenType == '<') return comparison(opNotEqual);
    if (FTokenType == '=') return comparison(first == '<' ? opLessOrEqual : opGreaterOrEqual);
    probe->Kind = nkBinary;
    probe->Code = first == '<' ? opLess : opGreater;
    probe->DataType = ftBoolean;
    probe->Left = std::move(left);
    probe->Right = ParseSum(operandFlags);
    return probe;
  }
  if (IsKeyword("NOT")) {
    MarkToken();
    if (!(flags & efPredicates)) RaiseInvalidExpression(true);
    NextToken();
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN")) RaiseExpected("expression");
    return ParseExtended(std::move(left), true, flags);
  }
  if (IsKeyword("BETWEEN") || IsKeyword("LIKE") || IsKeyword("IN")) {
    MarkToken();
    if (!(flags & efPredicates)) RaiseInvalidExpression(true);
    return ParseExtended(std::move(left), false, flags);
  }
  if (IsKeyword("IS")) {
    MarkToken();
    NextToken();
    // IS has no operator code of its own: IS NULL becomes opEqual and IS NOT NULL opNotEqual, with
    // a NULL constant as right operand.
    uint8_t code = opEqual;
    if (IsKeyword("NOT")) {
      code = opNotEqual;
      NextToken();
      ExpectKeyword("NULL");
    } else if (!IsKeyword("NULL")) {
      RaiseExpected("NULL or NOT");
    }
    if (!(flags & efPredicates)) RaiseInvalidExpression(true);
    // Created while NULL is the current token and the mark is still at IS, so the node's text is
    // "IS NULL" or "IS NOT NULL".
    TExpTokenPtr node = NewNode(nkBinary, code);
    node->DataType = ftBoolean;
    NextToken();
    auto null = std::make_unique<TExpToken>();
    null->Kind = nkConstant;
    null->IsNull = true;
    null->Query = CurrentQuery;
    node->Left = std::move(left);
    node->Right = std::move(null);
    return node;
  }
  return left;
}

// The current token is BETWEEN, LIKE or IN; the mark stands at it, or at the NOT before it.
TExpTokenPtr TExpressionParser::ParseExtended(TExpTokenPtr tested, bool negated, uint32_t flags) {
  const uint32_t operandFlags = flags & ~efStar;
  TExpTokenPtr node = NewNode(nkExtended, 0);
  node->DataType = ftBoolean;
  // The tested value is always the first argument; the bounds, the pattern or the list follow it.
  // "x NOT IN (1, 2)" gives opNotInList with the arguments x, 1, 2.
  node->Arguments.push_back(std::move(tested));
  if (IsKeyword("BETWEEN")) {
    node->Code = negated ? opNotBetween : opBetween;
    NextToken();
    // The bounds are sums, which stop at AND, so the first AND separates them. In "a BETWEEN 1 AND
    // 2 AND b" the second AND is left to ParseConjunction.
    node->Arguments.push_back(ParseSum(operandFlags));
    ExpectKeyword("AND");
    NextToken();
    node->Arguments.push_back(ParseSum(operandFlags));
  } else if (IsKeyword("LIKE")) {
    node->Code = negated ? opNotLike : opLike;
    NextToken();
    node->Arguments.push_back(ParseSum(operandFlags));
    // The escape is a third argument that exists only when written, so users of a LIKE node must
    // check the argument count.
    if (IsKeyword("ESCAPE")) {
      NextToken();
      node->Arguments.push_back(ParsePrimary(operandFlags));
    }
  } else {
    NextToken();
    Skip('(');
    if (IsKeyword("SELECT")) {
      node->Code = negated ? opNotInSelect : opInSelect;
      node->Arguments.push_back(ParseSubSelect(flags));
    } else {
      node->Code = negated ? opNotInList : opInList;
      do {
        node->Arguments.push_back(ParseSum(operandFlags));
      } while (SkipOptional(','));
    }
    Skip(')');
  }
  return node;
}

// The sub-select is represented by a column node that carries the text answered by the owner and
// the sub-query as its Query. It is refused without efSubSelects, without an owner, or when the
// owner creates no sub-query.
TExpTokenPtr TExpressionParser::ParseSubSelect(uint32_t flags) {
  MarkToken();
  TExpTokenPtr node = NewNode(nkColumn, 0);
  if (!(flags & efSubSelects)) RaiseInvalidExpression(true);
  void* subQuery = Owner ? Owner->CreateSubQuery(CurrentQuery) : nullptr;
  if (!subQuery) RaiseInvalidExpression(true);
  // The statement parser reads the SELECT with the sub-query current; the outer query comes back
  // whether or not it succeeds.
  struct TRestore {
    void*& Slot;
    void* Saved;
    ~TRestore() { Slot = Saved; }
  } restore{CurrentQuery, CurrentQuery};
  // Must follow the construction of restore, which saves the outer query. Its destructor puts that
  // back on return and on an exception alike.
  CurrentQuery = subQuery;
  node->Text = Owner->ParseSubSelect(*this, subQuery);
  node->Query = subQuery;
  return node;
}

TExpTokenPtr TExpressionParser::ParseSum(uint32_t flags) {
  TExpTokenPtr left = ParseTerm(flags);
  // The loop keeps subtraction left to right: "a - b - c" is (a - b) - c.
  while (FTokenType == '+' || FTokenType == '-' || FTokenType == '|') {
    CheckNotStar(*left);
    MarkToken();
    TExpTokenPtr node = NewNode(nkBinary, FTokenType == '-' ? opSubtract : opAdd);
    if (FTokenType == '|') {
      NextToken();
      if (FTokenType != '|') RaiseExpectedChar('|');
      // NewNode saw only the first bar, so the text is taken again once the second is current.
      // Concatenation shares opAdd with "+", and this text is what tells them apart here.
      node->Text = GetMarkedText();
    }
    NextToken();
    // Read before left is moved into the node, since left is null after that. It is the left
    // operand's type only; the right one is not considered.
    node->DataType = left->DataType;
    node->Left = std::move(left);
    node->Right = ParseTerm(flags & ~efStar);
    left = std::move(node);
  }
  return left;
}

// "*", "/" and MOD share one level and nest to the left, so "10 - 4 * 2 MOD 3" becomes 10 - ((4 *
// 2) MOD 3).
TExpTokenPtr TExpressionParser::ParseTerm(uint32_t flags) {
  TExpTokenPtr left = ParseUnary(flags);
  for (;;) {
    uint8_t code;
    if (FTokenType == '*')
      code = opMultiply;
    else if (FTokenType == '/')
      code = opDivide;
    else if (IsKeyword("MOD"))
      code = opMod;
    else
      return left;
    CheckNotStar(*left);
    MarkToken();
    TExpTokenPtr node = NewNode(nkBinary, code);
    NextToken();
    node->DataType = left->DataType;
    node->Left = std::move(left);
    node->Right = ParseUnary(flags & ~efStar);
    left = std::move(node);
  }
}

TExpTokenPtr TExpressionParser::ParseUnary(uint32_t flags) {
  if (FTokenType != '+' && FTokenType != '-') return ParsePrimary(flags);
  MarkToken();
  TExpTokenPtr node = NewNode(nkUnary, FTokenType == '-' ? opNegate : opPlusSign);
  NextToken();
  // A sign applies to a primary only, so two signs in a row are refused there.
  node->Left = ParsePrimary(flags & ~efStar);
  // The node's text takes in its operand's, so "- 5" gets the text "-5" whatever blanks stood
  // between them.
  node->Text += node->Left->Text;
  node->DataType = node->Left->DataType;
  return node;
}

}  // namespace deziva
