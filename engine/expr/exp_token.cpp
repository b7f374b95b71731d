/*
 * Implements the expression tree node: its value buffer, copying, comparison, searches, operand
 * rewriting and a flat byte form. A node owns its children through Left, Right and Arguments,
 * while Parent is a plain back pointer that only the node swap follows. Walks over whole trees use
 * explicit stacks instead of recursion, so a deep tree costs heap and not call stack. Flattening
 * first sizes the subtrees and then writes the records; reading rebuilds the tree from records in
 * the same order. The value code shares one rule: buffer bytes past FWritten are zero, and
 * clearing and assignment rely on it.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "engine/expr/name_compare.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace deziva {

namespace {

// The child slots of a node in flat-form order: Left, Right, then the arguments.
template <typename Node, typename Fn>
void ForEachChildSlot(Node& node, Fn fn) {
  fn(node.Left);
  fn(node.Right);
  for (auto& argument : node.Arguments) fn(argument);
}

}  // namespace

TExpToken::TExpToken() {
  SetBufferCapacity(MaxValueBufferSize);
}

TExpToken::~TExpToken() {
  // Free the subtrees from an explicit list so that deep trees do not recurse.
  std::vector<std::unique_ptr<TExpToken>> pending;
  auto take = [&pending](std::unique_ptr<TExpToken>& slot) {
    if (slot) pending.push_back(std::move(slot));
  };
  ForEachChildSlot(*this, take);
  while (!pending.empty()) {
    std::unique_ptr<TExpToken> node = std::move(pending.back());
    pending.pop_back();
    // Emptying the node's slots before it goes out of scope leaves its own destructor no children
    // to free, which keeps the call depth constant.
    ForEachChildSlot(*node, take);
  }
}

// A request up to MinValueCapacity gives exactly that capacity, even if the buffer was larger; a
// bigger request never shrinks it. Written bytes that still fit are carried over, and 0 or less
// frees the buffer.
void TExpToken::SetBufferCapacity(int32_t n) {
  if (n <= 0) {
    FValue.reset();
    FValueCapacity = 0;
    FWritten = 0;
    return;
  }
  int32_t capacity;
  if (n <= MinValueCapacity)
    capacity = MinValueCapacity;
  else
    capacity = std::max(n, FValueCapacity);
  if (capacity == FValueCapacity) return;
  auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));  // zero-filled
  // Shrinking can cut written bytes, so the mark has to drop with the capacity before it is used
  // as the copy length.
  FWritten = std::min(FWritten, capacity);
  if (FValue && FWritten > 0) std::memcpy(grown.get(), FValue.get(), static_cast<size_t>(FWritten));
  FValue = std::move(grown);
  FValueCapacity = capacity;
}

// Grows the buffer when needed and never shrinks it. The old bytes stay, which is why the setters
// call ClearValue after this.
void TExpToken::SetValueSize(int32_t n) {
  n = std::max(n, 0);
  if (n > FValueCapacity) SetBufferCapacity(n);
  Size = n;
}

// Only the first FWritten bytes can be nonzero, so zeroing those clears the whole buffer without
// touching its full capacity.
void TExpToken::ClearValue() {
  if (FValue && FWritten > 0) std::memset(FValue.get(), 0, static_cast<size_t>(FWritten));
  FWritten = 0;
}

// Size counts a terminating zero, so "ABC" gets Size 4. Only the three characters are written; the
// terminator is a zero left by ClearValue, which must therefore run before the copy. `text` must
// not view this node's own buffer, since that may be replaced or cleared before the copy.
void TExpToken::SetStringValue(std::string_view text) {
  DataType = ftString;
  SetValueSize(static_cast<int32_t>(text.size()) + 1);
  ClearValue();
  std::memcpy(WritableValue(static_cast<int32_t>(text.size())), text.data(), text.size());
  IsNull = false;
}

namespace {
// Common path of the fixed-size setters. The value is stored in the machine's byte order and Size
// becomes sizeof(T), which is 2 for a Boolean because it is kept as a uint16_t.
template <typename T>
void SetFixed(TExpToken& node, uint8_t type, T value) {
  node.DataType = type;
  node.SetValueSize(sizeof(T));
  node.ClearValue();
  std::memcpy(node.WritableValue(sizeof(T)), &value, sizeof(T));
  node.IsNull = false;
}
}  // namespace

void TExpToken::SetIntegerValue(int32_t value) {
  SetFixed(*this, ftInteger, value);
}
void TExpToken::SetLargeIntValue(int64_t value) {
  SetFixed(*this, ftLargeInt, value);
}
void TExpToken::SetFloatValue(double value) {
  SetFixed(*this, ftFloat, value);
}
void TExpToken::SetBooleanValue(bool value) {
  SetFixed<uint16_t>(*this, ftBoolean, value ? 1 : 0);
}

// Returns the text up to the first zero byte, so anything behind an embedded zero is left out. The
// scan stops at Size or at the buffer's end even when there is no terminator.
std::string TExpToken::StringValue() const {
  if (!FValue || Size <= 0) return {};
  const size_t limit = static_cast<size_t>(std::min(Size, FValueCapacity));
  const auto* text = reinterpret_cast<const char*>(FValue.get());
  return std::string(text, strnlen(text, limit));
}

// Copies the node's own data and value but leaves its child slots alone; CopyExpression adds the
// children.
void TExpToken::Assign(const TExpToken& other) {
  Text = other.Text;
  Kind = other.Kind;
  Code = other.Code;
  OptimizeLevel = other.OptimizeLevel;
  EstimatedCount = other.EstimatedCount;
  EstimatedCost = other.EstimatedCost;
  AndDepth = other.AndDepth;
  ColumnName = other.ColumnName;
  FieldNumber = other.FieldNumber;
  TableName = other.TableName;
  Source = other.Source;
  Query = other.Query;
  AssignValue(other);
  PartialLength = other.PartialLength;
  CaseInsensitive = other.CaseInsensitive;
  Reserved = other.Reserved;
  Parent = other.Parent;
}

void TExpToken::AssignValue(const TExpToken& other) {
  if (other.FValueCapacity == 0) {
    SetBufferCapacity(0);
  } else {
    // Exactly the other's capacity, then all of its bytes: those it may have written, and zeros.
    if (FValueCapacity != other.FValueCapacity) {
      FValue = std::make_unique<uint8_t[]>(static_cast<size_t>(other.FValueCapacity));  // zero-filled
      FValueCapacity = other.FValueCapacity;
      FWritten = 0;
    }
    // Bytes the other node never wrote must be zero here too. With 20 bytes written here and 8
    // there, bytes 8 to 19 are zeroed and the first 8 copied.
    if (FWritten > other.FWritten)
      std::memset(FValue.get() + other.FWritten, 0, static_cast<size_t>(FWritten - other.FWritten));
    if (other.FWritten > 0)
      std::memcpy(FValue.get(), other.FValue.get(), static_cast<size_t>(other.FWritten));
    FWritten = other.FWritten;
  }
  IsNull = other.IsNull;
  Precomputed = other.Precomputed;
  DataType = other.DataType;
  SubType = other.SubType;
  Size = other.Size;
  Scale = other.Scale;
}

// Size includes a string's terminator, so a string whose Size equals MaxValueBufferSize is still a
// plain value and one byte more makes it large. The three Effective methods and CopyValueTo all
// ask this one test, so the reported type, subtype and size agree with the bytes handed out.
bool TExpToken::IsLargeValue() const {
  return DataType == ftBlob || (DataType == ftString && Size - 1 > MaxValueBufferSize - 1);
}

uint8_t TExpToken::EffectiveType() const {
  return IsLargeValue() ? ftBlob : DataType;
}
uint8_t TExpToken::EffectiveSubType() const {
  return IsLargeValue() ? fstMemo : SubType;
}
int32_t TExpToken::EffectiveSize() const {
  return IsLargeValue() ? static_cast<int32_t>(sizeof(TLargeValueRef)) : Size;
}

// A large value is handed out as a reference: its length without the terminator, and a pointer
// into this node's buffer. The pointer holds only while the node lives and its buffer is not
// replaced.
void TExpToken::CopyValueTo(std::span<uint8_t> destination) const {
  if (IsLargeValue()) {
    const TLargeValueRef ref{static_cast<uint32_t>(std::max(Size - 1, 0)), FValue.get()};
    std::memcpy(destination.data(), &ref, std::min(destination.size(), sizeof ref));
    return;
  }
  // The count is bounded by the destination, Size and the capacity. When the value is the shorter
  // one, the rest of `destination` keeps its old content.
  const size_t count = std::min(
      {destination.size(), static_cast<size_t>(std::max(Size, 0)), static_cast<size_t>(FValueCapacity)});
  if (count > 0) std::memcpy(destination.data(), FValue.get(), count);
}

TExpToken* TExpToken::GetArgument(size_t i) const {
  return i < Arguments.size() ? Arguments[i].get() : nullptr;
}

// Slots skipped on the way to `i` are created as null, so code that walks Arguments has to expect
// null entries. A node already in the slot is freed.
void TExpToken::SetArgument(size_t i, std::unique_ptr<TExpToken> node) {
  if (Arguments.size() < i + 1) Arguments.resize(i + 1);
  Arguments[i] = std::move(node);
}

// Compares one node without its children, which SameExpression pairs up. Text and FieldNumber do
// not count, and the value bytes count for constants only.
bool TExpToken::SameToken(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code || !SameNameNoCase(ColumnName, other.ColumnName) ||
      !SameNameNoCase(TableName, other.TableName) || PartialLength != other.PartialLength ||
      CaseInsensitive != other.CaseInsensitive || Reserved != other.Reserved || DataType != other.DataType ||
      SubType != other.SubType || Size != other.Size || Scale != other.Scale) {
    return false;
  }
  if (Kind != nkConstant) return true;
  if (IsNull != other.IsNull) return false;
  const size_t count = static_cast<size_t>(std::max(Size, 0));
  // memcmp must not read past either buffer, so constants whose Size exceeds what is held count as
  // different.
  if (count > static_cast<size_t>(FValueCapacity) || count > static_cast<size_t>(other.FValueCapacity))
    return false;
  return count == 0 || std::memcmp(FValue.get(), other.FValue.get(), count) == 0;
}

// Must equal what WriteRecord produces, because WriteExpression sizes the buffer and places the
// children by it. The lengths take 76 bytes and the fixed fields 35, so 111 in all; Text "AB",
// ColumnName "ID" and Size 4 make 119.
int64_t TExpToken::StreamSize() const {
  // Nineteen 4-byte lengths, the two texts, the value, and the fixed fields.
  return int64_t{FlatChunkCount} * 4 + static_cast<int64_t>(Text.size()) +
         static_cast<int64_t>(std::min(ColumnName.size(), MaxNodeNameLength)) + std::max(Size, 0) +
         /* Kind, Code, OptimizeLevel */ 3 + /* FieldNumber */ 2 + /* Size */ 4 + /* IsNull */ 1 +
         /* PartialLength */ 4 + /* CaseInsensitive, Reserved, DataType, SubType, Scale */ 5 +
         /* LeftPos, RightPos, count, ArgsPos */ 16;
}

std::unique_ptr<TExpToken> CopyExpression(const TExpToken* root) {
  if (!root) return nullptr;
  auto copy = std::make_unique<TExpToken>();
  copy->Assign(*root);
  // Each pair is a source node and its copy, already assigned, whose children are still to be
  // made. The plain pointers stay good because every node is a heap object of its own, held by a
  // slot in the new tree.
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{root, copy.get()}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    auto copyChild = [&pending](const std::unique_ptr<TExpToken>& from, std::unique_ptr<TExpToken>& to) {
      if (!from) return;
      to = std::make_unique<TExpToken>();
      to->Assign(*from);
      pending.emplace_back(from.get(), to.get());
    };
    copyChild(source->Left, target->Left);
    copyChild(source->Right, target->Right);
    // Sizing the list first keeps null arguments null at the same index, so argument positions
    // carry over.
    target->Arguments.resize(source->Arguments.size());
    for (size_t i = 0; i < source->Arguments.size(); ++i)
      copyChild(source->Arguments[i], target->Arguments[i]);
  }
  return copy;
}

// Two null trees are equal, and a null against a node is a difference. Operands are paired slot by
// slot, so a = b and b = a are not the same expression.
bool SameExpression(const TExpToken* a, const TExpToken* b) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    // The argument counts must be compared before the loop below, which indexes both lists by the
    // count of `x`.
    if (x->Arguments.size() != y->Arguments.size() || !x->SameToken(*y)) return false;
    pending.emplace_back(x->Left.get(), y->Left.get());
    pending.emplace_back(x->Right.get(), y->Right.get());
    for (size_t i = 0; i < x->Arguments.size(); ++i)
      pending.emplace_back(x->Arguments[i].get(), y->Arguments[i].get());
  }
  return true;
}

void FreeExpression(std::unique_ptr<TExpToken>& root) {
  root.reset();
}

// Searches depth first and from left to right, and returns the first column it meets. Kinds that
// the switch does not name are not entered, so a column below one of them is not found.
const TExpToken* FirstColumnToken(const TExpToken* root) {
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    switch (node->Kind) {
      case nkColumn:
        return node;
      case nkUnary:
        pending.push_back(node->Left.get());
        break;
      case nkBinary:
      case nkCompare:
        // Right is pushed first so that Left is popped, and searched, before it.
        pending.push_back(node->Right.get());
        pending.push_back(node->Left.get());
        break;
      case nkExtended:
      case nkFunction:
        for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it)
          pending.push_back(it->get());
        break;
      default:
        break;
    }
  }
  return nullptr;
}

// Finds the operand that stands latest in the source by Line and then Column: of operands at 3:1
// and 2:9 the first wins, whichever side it is on, and a tie goes to the right. Function nodes
// count as operands and their arguments are not looked at. An operator is its own answer only when
// it has no operand to offer.
const TExpToken* RightmostToken(const TExpToken* root) {
  if (!root) return nullptr;
  // Post-order over operator nodes; every other node is its own answer.
  auto isOperator = [](const TExpToken* n) {
    return n->Kind == nkUnary || n->Kind == nkBinary || n->Kind == nkCompare;
  };
  std::unordered_map<const TExpToken*, const TExpToken*> answer;
  auto answerOf = [&](const TExpToken* n) -> const TExpToken* {
    if (!n) return nullptr;
    if (!isOperator(n)) return n;
    return answer[n];
  };
  std::vector<std::pair<const TExpToken*, bool>> pending{{root, false}};
  while (!pending.empty()) {
    auto [node, expanded] = pending.back();
    pending.pop_back();
    if (!isOperator(node)) continue;
    if (!expanded) {
      // Pushed back beneath its children, the operator is popped again once their answers are in
      // the map.
      pending.emplace_back(node, true);
      if (node->Left) pending.emplace_back(node->Left.get(), false);
      if (node->Kind != nkUnary && node->Right) pending.emplace_back(node->Right.get(), false);
      continue;
    }
    const TExpToken* left = answerOf(node->Left.get());
    if (node->Kind == nkUnary) {
      answer[node] = left ? left : node;
      continue;
    }
    const TExpToken* right = answerOf(node->Right.get());
    if (!left || !right) {
      answer[node] = left ? left : right ? right : node;
    } else {
      const bool leftLater =
          left->Line > right->Line || (left->Line == right->Line && left->Column > right->Column);
      answer[node] = leftLater ? left : right;
    }
  }
  return answerOf(root);
}

bool ExpressionHasColumn(const TExpToken* root) {
  return FirstColumnToken(root) != nullptr;
}

bool IsTextSearchFunction(const TExpToken* node) {
  return node && node->Kind == nkFunction && node->Code == fnTextSearch;
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
  return node && node->Kind == nkFunction && (node->Code == fnUpper || node->Code == fnLower) &&
         node->Arguments.size() == 1 && node->Arguments[0] && node->Arguments[0]->Kind == nkColumn;
}

void SwapOperands(TExpToken& node) {
  std::swap(node.Left, node.Right);
}

// Exchanges the sides and keeps the meaning: a > b becomes b < a. For codes not listed only the
// operands move, so callers should pass such a node only when its operator gives the same result
// either way round.
void MirrorComparison(TExpToken& node) {
  switch (node.Code) {
    case opGreater:
      node.Code = opLess;
      break;
    case opLess:
      node.Code = opGreater;
      break;
    case opGreaterOrEqual:
      node.Code = opLessOrEqual;
      break;
    case opLessOrEqual:
      node.Code = opGreaterOrEqual;
      break;
    default:
      break;
  }
  SwapOperands(node);
}

namespace {
// The slot of `parent` that owns `child`, or nullptr.
std::unique_ptr<TExpToken>* OwningSlot(TExpToken& parent, const TExpToken& child) {
  std::unique_ptr<TExpToken>* found = nullptr;
  ForEachChildSlot(parent, [&](std::unique_ptr<TExpToken>& slot) {
    if (!found && slot.get() == &child) found = &slot;
  });
  return found;
}
}  // namespace

namespace {
// Whether `node` lies in the subtree under `root` (root itself included).
bool IsInSubtree(const TExpToken& node, const TExpToken& root) {
  // Climbs the Parent links, so the cost is the depth of the node and not the size of the subtree.
  // The result is only as good as those links.
  for (const TExpToken* p = &node; p != nullptr; p = p->Parent)
    if (p == &root) return true;
  return false;
}
}  // namespace

// Exchanges two subtrees in place. It returns false with nothing changed when either node has no
// Parent, when both are the same node, when one contains the other, or when a Parent does not hold
// its child. Both owning slots are found before either is touched.
bool SwapExpressionNodes(TExpToken& a, TExpToken& b) {
  if (!a.Parent || !b.Parent || &a == &b) return false;
  // Swapping a node with one of its own ancestors would make the tree own itself.
  if (IsInSubtree(a, b) || IsInSubtree(b, a)) return false;
  std::unique_ptr<TExpToken>* slotA = OwningSlot(*a.Parent, a);
  std::unique_ptr<TExpToken>* slotB = OwningSlot(*b.Parent, b);
  if (!slotA || !slotB) return false;
  std::swap(*slotA, *slotB);
  std::swap(a.Parent, b.Parent);
  return true;
}

// ---- Flat form ----

namespace {

// Writes length-prefixed chunks at a position that the caller keeps and that each call advances,
// so a one-byte field takes 5 bytes. The buffer must already have its final size, as chunks are
// copied into place and never extend it.
class TFlatWriter {
 public:
  explicit TFlatWriter(std::vector<uint8_t>& buffer) : FBuffer(buffer) {}

  void Chunk(const void* data, size_t length, size_t& position) {
    PutInt32(static_cast<int32_t>(length), position);
    if (length > 0) std::memcpy(FBuffer.data() + position, data, length);
    position += length;
  }
  template <typename T>
  void Field(T value, size_t& position) {
    Chunk(&value, sizeof value, position);
  }

 private:
  void PutInt32(int32_t value, size_t& position) {
    std::memcpy(FBuffer.data() + position, &value, 4);
    position += 4;
  }
  std::vector<uint8_t>& FBuffer;
};

// The order of these calls is the format, and ReadRecord must follow it step by step. TableName,
// Source, Query and the estimates are not written, so a node read back has its initial values
// there.
void WriteRecord(TFlatWriter& writer, const TExpToken& node, int32_t argumentCount, size_t position) {
  writer.Chunk(node.Text.data(), node.Text.size(), position);
  writer.Field(node.Kind, position);
  writer.Field(node.Code, position);
  writer.Field(node.OptimizeLevel, position);
  writer.Chunk(node.ColumnName.data(), std::min(node.ColumnName.size(), MaxNodeNameLength), position);
  writer.Field(node.FieldNumber, position);
  const int32_t size = std::max(node.Size, 0);
  writer.Field(size, position);
  // A value shorter than Size (never after SetValueSize) is padded with zeros by the buffer.
  const size_t held = std::min(static_cast<size_t>(size), static_cast<size_t>(node.ValueCapacity()));
  writer.Chunk(node.Value(), held, position);
  position += static_cast<size_t>(size) - held;
  writer.Field(static_cast<uint8_t>(node.IsNull), position);
  writer.Field(node.PartialLength, position);
  writer.Field(static_cast<uint8_t>(node.CaseInsensitive), position);
  writer.Field(node.Reserved, position);
  writer.Field(node.DataType, position);
  writer.Field(node.SubType, position);
  writer.Field(node.Scale, position);
  writer.Field(node.LeftPos, position);
  writer.Field(node.RightPos, position);
  writer.Field(argumentCount, position);
  writer.Field(node.ArgsPos, position);
}

[[noreturn]] void RaiseDamaged(size_t offset) {
  RaiseEngineError(DEZIVA_REMOTEINVREQUEST,
                   {.Message = "Damaged expression data at offset " + std::to_string(offset)});
}

// Every read goes through Chunk, which checks the stored length before moving on. FPosition
// therefore never passes the buffer's end, and Remaining cannot wrap around.
class TFlatReader {
 public:
  explicit TFlatReader(std::span<const uint8_t> buffer) : FBuffer(buffer) {}

  size_t Position() const { return FPosition; }
  size_t Remaining() const { return FBuffer.size() - FPosition; }

  // The next chunk's bytes; its length must lie within [minLength, maxLength] and the buffer.
  std::span<const uint8_t> Chunk(size_t minLength, size_t maxLength) {
    // Without this test, Remaining() - 4 in the next check could wrap to a huge number.
    if (Remaining() < 4) RaiseDamaged(FPosition);
    int32_t length;
    std::memcpy(&length, FBuffer.data() + FPosition, 4);
    if (length < 0 || static_cast<size_t>(length) < minLength || static_cast<size_t>(length) > maxLength ||
        static_cast<size_t>(length) > Remaining() - 4) {
      RaiseDamaged(FPosition);
    }
    FPosition += 4;
    std::span<const uint8_t> bytes = FBuffer.subspan(FPosition, static_cast<size_t>(length));
    FPosition += static_cast<size_t>(length);
    return bytes;
  }
  template <typename T>
  T Field() {
    T value;
    std::memcpy(&value, Chunk(sizeof(T), sizeof(T)).data(), sizeof(T));
    return value;
  }
  std::string Text(size_t maxLength) {
    auto bytes = Chunk(0, maxLength);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  std::span<const uint8_t> FBuffer;
  size_t FPosition = 0;
};

// The smallest record: nineteen lengths and the fixed fields, with empty texts and value.
constexpr size_t MinRecordSize = FlatChunkCount * 4 + 3 + 2 + 4 + 1 + 4 + 5 + 16;

// Reads one record and reports through the output arguments which children follow. The stored
// positions are only tested for zero, because records are read one after the other and never
// looked up by position.
std::unique_ptr<TExpToken> ReadRecord(TFlatReader& reader, int32_t& argumentCount, bool& hasLeft,
                                      bool& hasRight) {
  auto node = std::make_unique<TExpToken>();
  const size_t start = reader.Position();
  node->Text = reader.Text(std::numeric_limits<size_t>::max());
  node->Kind = reader.Field<uint8_t>();
  node->Code = reader.Field<uint8_t>();
  node->OptimizeLevel = reader.Field<uint8_t>();
  node->ColumnName = reader.Text(MaxNodeNameLength);
  node->FieldNumber = reader.Field<int16_t>();
  const int32_t size = reader.Field<int32_t>();
  // Tested before SetValueSize allocates, so a damaged size cannot ask for more memory than the
  // buffer has bytes.
  if (size < 0 || static_cast<size_t>(size) > reader.Remaining()) RaiseDamaged(start);
  auto value = reader.Chunk(static_cast<size_t>(size), static_cast<size_t>(size));
  node->SetValueSize(size);
  if (size > 0) std::memcpy(node->Value(), value.data(), value.size());
  node->IsNull = reader.Field<uint8_t>() != 0;
  node->PartialLength = reader.Field<int32_t>();
  node->CaseInsensitive = reader.Field<uint8_t>() != 0;
  node->Reserved = reader.Field<uint8_t>();
  node->DataType = reader.Field<uint8_t>();
  node->SubType = reader.Field<uint8_t>();
  node->Scale = reader.Field<uint8_t>();
  node->LeftPos = reader.Field<int32_t>();
  node->RightPos = reader.Field<int32_t>();
  argumentCount = reader.Field<int32_t>();
  node->ArgsPos = reader.Field<int32_t>();
  hasLeft = node->LeftPos != 0;
  hasRight = node->RightPos != 0;
  // The bound below also limits the resize in ReadExpression: with 1110 bytes left, at most 10
  // children of 111 bytes are accepted.
  const size_t children = (hasLeft ? 1 : 0) + (hasRight ? 1 : 0);
  // Every child needs at least one record in what is left; a count beyond that is damage.
  if (argumentCount < 0 || (node->ArgsPos != 0) != (argumentCount > 0) ||
      (static_cast<size_t>(argumentCount) + children) > reader.Remaining() / MinRecordSize) {
    RaiseDamaged(start);
  }
  return node;
}

}  // namespace

// Works in two passes, sizes first and records second. It stores LeftPos, RightPos and ArgsPos in
// the nodes themselves, so the tree is changed by writing it. A null root gives an empty buffer
// and 0.
int32_t WriteExpression(TExpToken* root, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (!root) return 0;
  // Subtree sizes, post-order, to place every child before its parent's record is written.
  std::unordered_map<const TExpToken*, int64_t> subtree;
  std::vector<std::pair<TExpToken*, bool>> pending{{root, false}};
  while (!pending.empty()) {
    auto [node, expanded] = pending.back();
    pending.pop_back();
    if (!expanded) {
      pending.emplace_back(node, true);
      ForEachChildSlot(*node, [&pending](std::unique_ptr<TExpToken>& child) {
        if (child) pending.emplace_back(child.get(), false);
      });
      continue;
    }
    // The sums are 64-bit, so the int32_t limit can be tested below before any position is
    // narrowed.
    int64_t total = node->StreamSize();
    ForEachChildSlot(*node, [&](std::unique_ptr<TExpToken>& child) {
      if (child) total += subtree[child.get()];
    });
    subtree[node] = total;
  }
  const int64_t total = subtree[root];
  if (total > std::numeric_limits<int32_t>::max()) throw std::length_error("expression too large to flatten");
  buffer.assign(static_cast<size_t>(total), 0);
  TFlatWriter writer(buffer);
  std::vector<std::pair<TExpToken*, int64_t>> toWrite{{root, 0}};
  while (!toWrite.empty()) {
    auto [node, position] = toWrite.back();
    toWrite.pop_back();
    // Whole subtrees follow the node's record in turn. A 111-byte root with a left subtree of 120
    // and a right one of 130 gets LeftPos 111 and RightPos 231, and its arguments start at 361.
    // Only the root stands at 0, which leaves 0 free to mean absent.
    int64_t next = position + node->StreamSize();
    auto place = [&](TExpToken* child, int32_t& pos) {
      if (!child) return;
      pos = static_cast<int32_t>(next);
      toWrite.emplace_back(child, next);
      next += subtree[child];
    };
    // Positions of absent children are written as 0, whatever an earlier flattening left.
    node->LeftPos = node->RightPos = node->ArgsPos = 0;
    place(node->Left.get(), node->LeftPos);
    place(node->Right.get(), node->RightPos);
    // The format has no empty argument slot: absent arguments are left out of the count.
    int32_t argumentCount = 0;
    for (auto& argument : node->Arguments) {
      // Arguments behind a skipped one move up an index when the tree is read back.
      if (!argument) continue;
      int32_t start = 0;
      place(argument.get(), start);
      if (argumentCount++ == 0) node->ArgsPos = start;
    }
    WriteRecord(writer, *node, argumentCount, static_cast<size_t>(position));
  }
  return static_cast<int32_t>(total);
}

// The tree grows in `result` and reaches `root` only when the whole buffer has been read, so a
// raise leaves `root` as it was. An empty buffer also leaves it alone and returns 0.
int32_t ReadExpression(std::span<const uint8_t> buffer, std::unique_ptr<TExpToken>& root) {
  if (buffer.empty()) return 0;
  TFlatReader reader(buffer);
  // Slots still to be filled, in reading order (the next record fills the last one pushed).
  std::vector<std::unique_ptr<TExpToken>*> slots;
  std::unique_ptr<TExpToken> result;
  slots.push_back(&result);
  while (!slots.empty()) {
    std::unique_ptr<TExpToken>* slot = slots.back();
    slots.pop_back();
    int32_t argumentCount;
    bool hasLeft, hasRight;
    *slot = ReadRecord(reader, argumentCount, hasLeft, hasRight);
    TExpToken& node = **slot;
    // Sized once, before the slot addresses are taken; a later resize would leave the pointers in
    // `slots` dangling.
    node.Arguments.resize(static_cast<size_t>(argumentCount));
    // Pushing in reverse makes Left the next slot filled, then Right, then the arguments from the
    // first, which is the order WriteExpression lays them out.
    for (auto it = node.Arguments.rbegin(); it != node.Arguments.rend(); ++it) slots.push_back(&*it);
    if (hasRight) slots.push_back(&node.Right);
    if (hasLeft) slots.push_back(&node.Left);
  }
  if (reader.Remaining() != 0) RaiseDamaged(reader.Position());
  root = std::move(result);
  return static_cast<int32_t>(reader.Position());
}

namespace {
// Applies `map` once to each node. Null children are pushed as well and skipped when popped.
template <typename Map>
void RenumberKinds(TExpToken* root, Map map) {
  std::vector<TExpToken*> pending{root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    node->Kind = map(node->Kind);
    ForEachChildSlot(*node,
                     [&pending](std::unique_ptr<TExpToken>& child) { pending.push_back(child.get()); });
  }
}
}  // namespace

// Must run once per tree: kind 5 becomes 4, and a second run would turn that into 12.
// WriteExpression stores Kind as it finds it, so the caller decides which numbering goes into the
// buffer.
void EncodeExpressionKinds(TExpToken* root) {
  RenumberKinds(root, [](uint8_t kind) -> uint8_t {
    switch (kind) {
      case 4:
        return 12;
      case 5:
        return 4;
      case 6:
        return 5;
      case 7:
        return 6;
      case 8:
        return 10;
      default:
        return kind;
    }
  });
}

// Undoes EncodeExpressionKinds for kinds 4 to 8, for example 8 to 10 and back to 8. It must not
// run on a tree that was not encoded, where it would turn 4 into 5.
void DecodeExpressionKinds(TExpToken* root) {
  RenumberKinds(root, [](uint8_t kind) -> uint8_t {
    switch (kind) {
      case 4:
        return 5;
      case 5:
        return 6;
      case 6:
        return 7;
      case 10:
        return 8;
      case 12:
        return 4;
      default:
        return kind;
    }
  });
}

}  // namespace deziva
