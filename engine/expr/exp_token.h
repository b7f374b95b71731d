#pragma once
// TExpToken: one node of a parsed filter or SQL expression, and the whole-tree utilities (copy,
// compare, free, search, kind renumbering for old servers, and the flat form in which a tree
// travels to and from a database server).
//
// Ownership: a node owns Left, Right and every node in Arguments (std::unique_ptr); Parent,
// Origin, Source and Query are plain references that must outlive the tree's use. Destruction is
// iterative, so trees of any depth (long OR chains) free without deep recursion; the other
// whole-tree walks are iterative too.
//
// Thread-safety: a tree belongs to one cursor or statement and is used by one thread at a time.
//
// Errors: ReadExpression raises DEZIVA_REMOTEINVREQUEST (11308) for a flat buffer that does not
// hold a well-formed tree (it may come from the network); nothing else here raises.
//
// Flat form (little-endian). A tree is laid out in pre-order: a node's record, its left subtree,
// its right subtree, then each argument subtree in order; the root is at position 0. A node record
// is nineteen chunks, each a signed 32-bit length L followed by L bytes:
//
// | # | Chunk | L |
// |---|---|---|
// | 1 | Text characters (no terminator) | text length |
// | 2 | Kind | 1 |
// | 3 | Code | 1 |
// | 4 | OptimizeLevel | 1 |
// | 5 | ColumnName characters | 0..255 |
// | 6 | FieldNumber (int16) | 2 |
// | 7 | Size (int32) | 4 |
// | 8 | the value's first Size bytes | Size |
// | 9 | IsNull | 1 |
// | 10 | PartialLength (int32) | 4 |
// | 11 | CaseInsensitive | 1 |
// | 12 | Reserved | 1 |
// | 13 | DataType | 1 |
// | 14 | SubType | 1 |
// | 15 | Scale | 1 |
// | 16 | LeftPos (int32; 0 = no left child) | 4 |
// | 17 | RightPos (int32; 0 = no right child) | 4 |
// | 18 | argument count (int32) | 4 |
// | 19 | ArgsPos (int32; 0 = no arguments) | 4 |
//
// Positions are the starts of the child subtrees in the buffer; the reader uses them only as
// presence flags and reads the children sequentially after the record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deziva {

// Node kinds (the words are those of the verifier's messages).
inline constexpr uint8_t nkUnary = 1;     // "unary operator": Left
inline constexpr uint8_t nkBinary = 2;    // "binary operator": Left, Right
inline constexpr uint8_t nkCompare = 3;   // "compare operator" (partial comparison): Left, Right
inline constexpr uint8_t nkExtended = 4;  // "extended binary operator" (LIKE, BETWEEN, IN): Arguments
inline constexpr uint8_t nkColumn = 5;    // "column name" (also the node of an IN sub-select)
inline constexpr uint8_t nkConstant = 6;  // "constant value"
inline constexpr uint8_t nkReserved = 7;
inline constexpr uint8_t nkFunction = 8;  // "function name": Arguments

// Operator codes (kinds 1 to 4).
inline constexpr uint8_t opEqual = 3;
inline constexpr uint8_t opNotEqual = 4;
inline constexpr uint8_t opGreater = 5;
inline constexpr uint8_t opLess = 6;
inline constexpr uint8_t opGreaterOrEqual = 7;
inline constexpr uint8_t opLessOrEqual = 8;
inline constexpr uint8_t opNot = 9;
inline constexpr uint8_t opAnd = 10;
inline constexpr uint8_t opOr = 11;
inline constexpr uint8_t opNegate = 15;
inline constexpr uint8_t opPlusSign = 16;
inline constexpr uint8_t opAdd = 17;  // also the concatenation of two vertical bars
inline constexpr uint8_t opSubtract = 18;
inline constexpr uint8_t opMultiply = 19;
inline constexpr uint8_t opDivide = 20;
inline constexpr uint8_t opLike = 28;
inline constexpr uint8_t opInList = 29;
inline constexpr uint8_t opInSelect = 30;
inline constexpr uint8_t opBetween = 33;
inline constexpr uint8_t opNotBetween = 34;
inline constexpr uint8_t opNotLike = 35;
inline constexpr uint8_t opNotInList = 36;
inline constexpr uint8_t opNotInSelect = 37;
inline constexpr uint8_t opMod = 72;

// Function codes (kind 8).
inline constexpr uint8_t fnSum = 21;
inline constexpr uint8_t fnRunSum = 22;
inline constexpr uint8_t fnCount = 23;
inline constexpr uint8_t fnMin = 24;
inline constexpr uint8_t fnMax = 25;
inline constexpr uint8_t fnAvg = 26;
inline constexpr uint8_t fnStdDev = 27;
inline constexpr uint8_t fnUpper = 31;
inline constexpr uint8_t fnLower = 32;
inline constexpr uint8_t fnSubstring = 38;
inline constexpr uint8_t fnReplace = 39;
inline constexpr uint8_t fnPos = 40;
inline constexpr uint8_t fnOccurs = 41;
inline constexpr uint8_t fnTrimLeading = 42;
inline constexpr uint8_t fnTrimTrailing = 43;
inline constexpr uint8_t fnTrimBoth = 44;
inline constexpr uint8_t fnLength = 45;
inline constexpr uint8_t fnLeft = 46;
inline constexpr uint8_t fnRight = 47;
inline constexpr uint8_t fnRepeat = 48;
inline constexpr uint8_t fnConcat = 49;
inline constexpr uint8_t fnCast = 50;
inline constexpr uint8_t fnExtractYear = 51;  // 51..60: YEAR .. MSECOND
inline constexpr uint8_t fnExtractMSecond = 60;
inline constexpr uint8_t fnYearsFromMSecs = 61;
inline constexpr uint8_t fnMSecsFromMSecs = 66;
inline constexpr uint8_t fnIf = 67;
inline constexpr uint8_t fnCoalesce = 68;
inline constexpr uint8_t fnIfNull = 69;
inline constexpr uint8_t fnAbs = 70;
inline constexpr uint8_t fnRound = 71;
inline constexpr uint8_t fnMod = 72;
inline constexpr uint8_t fnPi = 85;
inline constexpr uint8_t fnRand = 88;
inline constexpr uint8_t fnTruncate = 93;
inline constexpr uint8_t fnTextSearch = 94;
inline constexpr uint8_t fnTextOccurs = 95;
inline constexpr uint8_t fnLastAutoInc = 96;
inline constexpr uint8_t fnIdentCurrent = 97;
inline constexpr uint8_t fnCustom = 98;
inline constexpr uint8_t fnCurrentDate = 99;
inline constexpr uint8_t fnCurrentTime = 100;
inline constexpr uint8_t fnCurrentTimestamp = 101;
inline constexpr uint8_t fnCurrentGuid = 102;
inline constexpr uint8_t fnNullIf = 105;
inline constexpr uint8_t fnCase = 106;
inline constexpr uint8_t fnCaseConditions = 107;
inline constexpr uint8_t fnCaseResults = 108;

// Smallest value buffer of a node, so that evaluation does not reallocate for ordinary values.
inline constexpr int32_t MinValueCapacity = 1016;
// Longest column or table name a node holds.
inline constexpr size_t MaxNodeNameLength = 255;
// Chunks of a node record in the flat form.
inline constexpr int FlatChunkCount = 19;

// How a large value (a string longer than 512 characters, or a BLOB) is handed out: its length and
// the address of the node's value buffer. Lives only inside the process; it is never stored or sent.
struct TLargeValueRef {
  uint32_t Length;
  const uint8_t* Data;
};

class TExpToken {
 public:
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  std::string Text;
  uint8_t Kind = 0;
  uint8_t Code = 0;
  uint8_t OptimizeLevel = 0;
  int32_t EstimatedCount = 0;
  int64_t EstimatedCost = 0;
  int32_t AndDepth = 0;
  std::string ColumnName;
  int16_t FieldNumber = 0;
  std::string TableName;
  void* Source = nullptr;  // the source table or cursor the column is bound to
  void* Query = nullptr;   // the query (or filter cursor) being parsed; the sub-query of an IN node
  bool IsNull = false;
  bool Precomputed = false;
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  uint8_t Reserved = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Scale = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  TExpToken* Parent = nullptr;
  std::unique_ptr<TExpToken> Left;
  std::unique_ptr<TExpToken> Right;
  const TExpToken* Origin = nullptr;
  std::vector<std::unique_ptr<TExpToken>> Arguments;
  int32_t LeftPos = 0;
  int32_t RightPos = 0;
  int32_t ArgsPos = 0;

  // The value buffer: ValueCapacity() bytes, of which the first Size hold the value. The bytes
  // past the value are zero. A writable view may be written anywhere, so after one the whole
  // buffer counts as written; the const views and WritableValue keep the count exact, which
  // keeps clearing a buffer of 1,016 bytes to the few that were used.
  uint8_t* Value() {
    FWritten = FValueCapacity;
    return FValue.get();
  }
  const uint8_t* Value() const { return FValue.get(); }
  int32_t ValueCapacity() const { return FValueCapacity; }
  std::span<uint8_t> ValueBuffer() {
    FWritten = FValueCapacity;
    return {FValue.get(), static_cast<size_t>(FValueCapacity)};
  }
  std::span<const uint8_t> ValueBuffer() const { return {FValue.get(), static_cast<size_t>(FValueCapacity)}; }
  // The buffer for writing its first n bytes (n <= ValueCapacity()) and nothing past them.
  uint8_t* WritableValue(int32_t n) {
    FWritten = std::max(FWritten, std::min(n, FValueCapacity));
    return FValue.get();
  }
  // 0 releases the buffer; 1..1,016 makes it exactly 1,016 bytes; above that it grows to n and
  // never shrinks. Growth keeps the old bytes and zero-fills the new part.
  void SetBufferCapacity(int32_t n);
  // Stores n (negative counts as 0) in Size, growing the buffer when it is too small; the buffer
  // never shrinks here, so Size <= ValueCapacity() always holds.
  void SetValueSize(int32_t n);
  // Zero-fills the whole value buffer.
  void ClearValue();
  // Typed setters of constant values: type, size and bytes (IsNull cleared).
  void SetStringValue(std::string_view text);
  void SetIntegerValue(int32_t value);
  void SetLargeIntValue(int64_t value);
  void SetFloatValue(double value);
  void SetBooleanValue(bool value);
  // The value of a string node as text (up to its terminator or Size - 1 characters).
  std::string StringValue() const;

  // Copies every field but the children, Line, Column, Origin and the stream positions. Children
  // are owned, so they are never shared: CopyExpression deep-copies them.
  void Assign(const TExpToken& other);
  // Copies only the value: bytes, IsNull, Precomputed, DataType, SubType, Size, Scale.
  void AssignValue(const TExpToken& other);

  // A string with Size - 1 > 512, or a BLOB, is handed out as a memo BLOB reference.
  bool IsLargeValue() const;
  uint8_t EffectiveType() const;
  uint8_t EffectiveSubType() const;
  int32_t EffectiveSize() const;
  // Writes EffectiveSize() bytes: a TLargeValueRef for a large value, else the value's bytes.
  // REQUIRES: destination holds EffectiveSize() bytes.
  void CopyValueTo(std::span<uint8_t> destination) const;

  size_t ArgumentCount() const { return Arguments.size(); }
  // Argument i (0-based); nullptr when i is not below the count.
  TExpToken* GetArgument(size_t i) const;
  // Stores a node at position i, growing the list to i + 1 entries (new entries empty).
  void SetArgument(size_t i, std::unique_ptr<TExpToken> node);

  // Same kind, code, names (without case), partial length, flags, type, subtype, size, scale, and
  // for constants the same null flag and first Size value bytes.
  bool SameToken(const TExpToken& other) const;

  // Bytes of this node's record in the flat form.
  int64_t StreamSize() const;

 private:
  std::unique_ptr<uint8_t[]> FValue;
  int32_t FValueCapacity = 0;
  int32_t FWritten = 0;  // bytes from the start that may be non-zero; the rest are zero
};

// Deep copy; nullptr for nullptr. Copied nodes have Line and Column 0.
std::unique_ptr<TExpToken> CopyExpression(const TExpToken* root);
// True when both trees are absent, or have the same shape and SameToken holds node by node.
bool SameExpression(const TExpToken* a, const TExpToken* b);
// Frees the tree and clears the reference.
void FreeExpression(std::unique_ptr<TExpToken>& root);
// The first column node met depth first, or nullptr.
const TExpToken* FirstColumnToken(const TExpToken* root);
// For error positions: the node of the tree that stands last in the text (operators and
// comparisons look into both operands; every other kind is its own answer).
const TExpToken* RightmostToken(const TExpToken* root);
// True when the tree holds a column node anywhere.
bool ExpressionHasColumn(const TExpToken* root);
// A TEXTSEARCH call.
bool IsTextSearchFunction(const TExpToken* node);
// An UPPER or LOWER call with exactly one argument, a column.
bool IsCaseFunctionOfColumn(const TExpToken* node);
// Exchanges the operands of an operator node.
void SwapOperands(TExpToken& node);
// Exchanges the operands and replaces the comparison by its mirror (> and <, >= and <= swap).
void MirrorComparison(TExpToken& node);
// Exchanges the places of two nodes in their parents (Parent links, as the optimizer sets them in
// AND chains); nodes without a parent, or not found in it, are left alone (false).
bool SwapExpressionNodes(TExpToken& a, TExpToken& b);

// Flattens the tree into `buffer` (replaced) and returns its size; 0 and an empty buffer for
// nullptr. Sets LeftPos, RightPos and ArgsPos of the nodes as it goes.
int32_t WriteExpression(TExpToken* root, std::vector<uint8_t>& buffer);
// Rebuilds a tree from a flat buffer; an empty buffer gives 0 and leaves root unset. Every length,
// count and position is checked against the buffer before use, and the buffer must hold exactly
// one tree; anything else raises DEZIVA_REMOTEINVREQUEST. Returns the bytes read.
int32_t ReadExpression(std::span<const uint8_t> buffer, std::unique_ptr<TExpToken>& root);

// Kind renumbering for a database server of engine version 40500 or lower.
void EncodeExpressionKinds(TExpToken* root);
void DecodeExpressionKinds(TExpToken* root);

// The node's value read as a T; a zero T when the node holds no room for one.
template <typename T>
T NodeValueAs(const TExpToken& node) {
  T value{};
  if (node.Value() && node.ValueCapacity() >= static_cast<int32_t>(sizeof(T)))
    std::memcpy(&value, node.Value(), sizeof(T));
  return value;
}

}  // namespace deziva
