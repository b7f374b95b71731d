/*
 * Checks the nodes of an expression tree and the flat byte form in which a tree is stored. Most
 * trees are parsed from text, flattened into a byte vector and read back, and both the trees and
 * the bytes are compared. Damaged buffers then go to the reader, which has to refuse them with one
 * fixed error code or, under random damage, may return a tree that can be written again. The
 * remaining tests stay in memory: they compare, copy, search and rearrange trees, and check how a
 * node's value buffer grows, shrinks and is zeroed. The tests share helpers but no state.
 */
#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "tests/support/expr_parse_fixture.h"

namespace deziva {
namespace {

using tvtest::ParseText;

// The flags add up to 47; the bit worth 16 stays unset in every tree parsed with them.
constexpr uint32_t AllFlags = 1 | 2 | 4 | 8 | 32;

// The buffer starts empty, so the size returned must equal its length.
std::vector<uint8_t> Flatten(TExpToken* tree) {
  std::vector<uint8_t> buffer;
  const int32_t size = WriteExpression(tree, buffer);
  EXPECT_EQ(size, static_cast<int32_t>(buffer.size()));
  return buffer;
}

// The reader must consume the whole buffer; a smaller count would mean that bytes were left over.
std::unique_ptr<TExpToken> Unflatten(const std::vector<uint8_t>& buffer) {
  std::unique_ptr<TExpToken> tree;
  const int32_t read = ReadExpression(buffer, tree);
  EXPECT_EQ(read, static_cast<int32_t>(buffer.size()));
  return tree;
}

// Trees of every node kind and constants of every type.
std::vector<std::unique_ptr<TExpToken>> SampleTrees() {
  std::vector<std::unique_ptr<TExpToken>> trees;
  for (const char* text : {"a OR b AND NOT c = d", "-(a + b) * 3 MOD 2", "a NOT IN (1, 2.5, 'x', TRUE, NULL)",
                           "a BETWEEN #65 AND 9223372036854775807", "CASE x WHEN 1 THEN 'a' ELSE '' END",
                           "CAST(a AS DECIMAL(10, 2)) || TRIM(LEADING '0' FROM b)",
                           "Name LIKE 'A%' ESCAPE '!'",  // the flat form carries no table names
                           "CURRENT_DATE", "COUNT(*)", "RAND"}) {
    trees.push_back(ParseText(text, AllFlags));
  }
  // A 255-character column name, an empty text, a 1,000-byte string and typed constants.
  auto column = std::make_unique<TExpToken>();
  // 255 characters is the longest name tried here; the damage test below expects a length of 256
  // to be refused.
  column->Kind = nkColumn;
  column->ColumnName = std::string(255, 'N');
  trees.push_back(std::move(column));
  auto big = std::make_unique<TExpToken>();
  big->Kind = nkConstant;
  big->SetStringValue(std::string(999, 'z'));
  trees.push_back(std::move(big));
  auto typed = std::make_unique<TExpToken>();
  // The function node only serves as a holder, so that one tree carries constants of thirteen
  // types as its arguments.
  typed->Kind = nkFunction;
  typed->Code = fnCoalesce;
  struct {
    uint8_t Type;
    int32_t Size;
  } types[] = {{ftDate, 4},     {ftBoolean, 2},  {ftSmallInt, 2}, {ftInteger, 4},   {ftFloat, 8},
               {ftBcd, 34},     {ftBytes, 3},    {ftTime, 4},     {ftTimeStamp, 8}, {ftWord, 2},
               {ftVarBytes, 5}, {ftLargeInt, 8}, {ftBlob, 700}};
  // Each constant is filled with its own byte, from 1 for the date to 13 for the BLOB, so values
  // that change places in the flat form would show.
  uint8_t fill = 1;
  for (const auto& t : types) {
    auto constant = std::make_unique<TExpToken>();
    constant->Kind = nkConstant;
    constant->DataType = t.Type;
    constant->Scale = t.Type == ftBcd ? 2 : 0;
    // The size is set before the fill because this call makes the room that memset writes into, up
    // to 700 bytes.
    constant->SetValueSize(t.Size);
    std::memset(constant->Value(), fill++, static_cast<size_t>(t.Size));
    typed->Arguments.push_back(std::move(constant));
  }
  trees.push_back(std::move(typed));
  return trees;
}

TEST(FlatForm, RoundTripsEveryTree) {
  for (auto& tree : SampleTrees()) {
    SCOPED_TRACE(tree->Text);
    const std::vector<uint8_t> flat = Flatten(tree.get());
    auto back = Unflatten(flat);
    // Equal trees alone don't prove a lossless trip, since SameExpression takes Name and NAME as
    // the same column. Flattening the result again and comparing the bytes closes that gap.
    EXPECT_TRUE(SameExpression(tree.get(), back.get()));
    EXPECT_EQ(Flatten(back.get()), flat);
  }
  // Long chains flatten and read back without deep recursion.
  std::string chain = "a=1";
  for (int k = 2; k <= 10000; ++k) chain += " OR a=" + std::to_string(k);
  auto tree = ParseText(chain, 0);
  auto back = Unflatten(Flatten(tree.get()));
  EXPECT_TRUE(SameExpression(tree.get(), back.get()));
}

// Fixed bytes catch a change made to writer and reader alike, which a round trip would let pass.
TEST(FlatForm, GoldenBytesOfAConstant) {
  auto five = ParseText("5", 0);
  const std::vector<uint8_t> flat = Flatten(five.get());
  ASSERT_EQ(flat.size(), 116u);
  // Numbers are stored low byte first: text length 1, the character '5', then a chunk length of 1
  // and the kind byte 6.
  const std::vector<uint8_t> head = {1, 0, 0, 0, '5', 1, 0, 0, 0, 6};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), flat.begin()));
  // Size chunk (4, then 4) and the value 5 follow the empty column name and field number.
  const std::vector<uint8_t> sizeAndValue = {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  // Offset 30 is the sum of what comes before: 4 + 1 for the text, 15 for three one-byte chunks
  // with their lengths, 4 for the empty column name and 6 for the field number.
  EXPECT_TRUE(std::equal(sizeAndValue.begin(), sizeAndValue.end(), flat.begin() + 30));
  std::vector<uint8_t> empty;
  std::unique_ptr<TExpToken> none;
  // An empty buffer and a null tree stand for each other: reading and writing both return 0, and
  // no error is raised.
  EXPECT_EQ(ReadExpression(empty, none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(WriteExpression(nullptr, empty), 0);
}

// A refusal must carry this one code and leave the caller's pointer null, so no half-built tree
// gets out. Any other exception type isn't caught here and fails the test.
void ExpectRefused(const std::vector<uint8_t>& buffer) {
  std::unique_ptr<TExpToken> tree;
  try {
    ReadExpression(buffer, tree);
    ADD_FAILURE() << "accepted a damaged buffer of " << buffer.size() << " bytes";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), DEZIVA_REMOTEINVREQUEST);
  }
  EXPECT_EQ(tree, nullptr);
}

// Copies the bytes because the offset need not be aligned for an int32_t. Nothing is checked, so
// the caller must keep at + 4 within the buffer.
void PutInt32(std::vector<uint8_t>& buffer, size_t at, int32_t value) {
  std::memcpy(buffer.data() + at, &value, 4);
}

TEST(FlatForm, RefusesTruncatedOversizedAndGarbledBuffers) {
  auto tree = ParseText("a IN (1, 'xy', b + 2)", AllFlags);
  const std::vector<uint8_t> flat = Flatten(tree.get());
  // Tries every proper prefix. It starts at 1 because an empty buffer is valid and means no tree.
  for (size_t length = 1; length < flat.size(); ++length) {
    ExpectRefused(std::vector<uint8_t>(flat.begin(), flat.begin() + static_cast<ptrdiff_t>(length)));
  }
  std::vector<uint8_t> longer = flat;
  // One spare byte at the end is enough for a refusal, so the reader may not ignore what follows
  // the tree.
  longer.push_back(0);
  ExpectRefused(longer);

  // Chunk offsets in the root's record (text "IN").
  const size_t kindChunk = 4 + 2, nameChunk = kindChunk + 3 * 5, sizeChunk = nameChunk + 4 + 6;
  // The first four cases overwrite a length. The last two write at sizeChunk + 4, which is 35, and
  // so change the size itself while its chunk length stays right.
  struct {
    const char* Name;
    size_t At;
    int32_t Value;
  } garbles[] = {
      {"text longer than the buffer", 0, 0x7FFFFFFF}, {"negative text length", 0, -1},
      {"kind chunk of 4 bytes", kindChunk, 4},        {"column name of 256 characters", nameChunk, 256},
      {"negative size", sizeChunk + 4, -5},           {"size beyond the buffer", sizeChunk + 4, 1 << 30},
  };
  for (const auto& g : garbles) {
    SCOPED_TRACE(g.Name);
    std::vector<uint8_t> bad = flat;
    PutInt32(bad, g.At, g.Value);
    ExpectRefused(bad);
  }
  // The root record's last chunks: argument count and ArgsPos.
  const size_t rootEnd = static_cast<size_t>(tree->StreamSize());
  // Zero has to be refused as well as the huge and negative counts, because the buffer still holds
  // the records of the arguments.
  for (int32_t count : {0x7FFFFFFF, -1, 0}) {
    std::vector<uint8_t> bad = flat;
    PutInt32(bad, rootEnd - 8 - 4, count);  // the count, before the ArgsPos chunk
    ExpectRefused(bad);
  }
}

TEST(FlatForm, RandomDamageIsRefusedOrReadSafely) {
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(11);
  auto trees = SampleTrees();
  for (int round = 0; round < 3000; ++round) {
    auto& tree = trees[static_cast<size_t>(round) % trees.size()];
    std::vector<uint8_t> flat = Flatten(tree.get());
    const int flips = 1 + static_cast<int>(random() % 4);
    // Writes one to four random bytes. A byte can receive the value it already had, so a buffer
    // may come out undamaged and be accepted rightly.
    for (int k = 0; k < flips; ++k) flat[random() % flat.size()] = static_cast<uint8_t>(random());
    // About one round in four also cuts the buffer, possibly down to nothing. The reader then
    // returns no tree, and the write below gets a null pointer, which it accepts.
    if (random() % 4 == 0) flat.resize(random() % flat.size());
    std::unique_ptr<TExpToken> back;
    try {
      ReadExpression(flat, back);
      std::vector<uint8_t> again;
      WriteExpression(back.get(), again);  // whatever was accepted is a well-formed tree
    } catch (const EDEZIVAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), DEZIVA_REMOTEINVREQUEST);
    }
  }
}

TEST(ExpTokenTree, CompareCopyFreeAndSearch) {
  EXPECT_FALSE(SameExpression(ParseText("'abc'", 0).get(), ParseText("'abd'", 0).get()));
  EXPECT_TRUE(SameExpression(ParseText("Name", 0).get(), ParseText("NAME", 0).get()));
  EXPECT_FALSE(SameExpression(ParseText("a + b", 0).get(), ParseText("a - b", 0).get()));
  // The same function with fewer arguments is a different expression. Two null trees are equal,
  // but a null tree never equals a real one.
  EXPECT_FALSE(SameExpression(ParseText("COALESCE(a, b)", 0).get(), ParseText("COALESCE(a)", 0).get()));
  EXPECT_TRUE(SameExpression(nullptr, nullptr));
  EXPECT_FALSE(SameExpression(ParseText("a", 0).get(), nullptr));

  auto original = ParseText("CASE\n WHEN a = 1 THEN 'x' ELSE 'y' END", 0);
  auto copy = CopyExpression(original.get());
  EXPECT_TRUE(SameExpression(original.get(), copy.get()));
  // The second argument of a CASE holds the results: 'x' for the single WHEN and 'y' for the ELSE.
  EXPECT_EQ(copy->Arguments[1]->Arguments.size(), 2u);
  bool allZero = true;
  // Visits every node of the copy with a stack of its own, through both operands and the
  // arguments, as a position left in a deep node would count too.
  std::vector<const TExpToken*> pending{copy.get()};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    allZero = allZero && node->Line == 0 && node->Column == 0;
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    for (const auto& a : node->Arguments) pending.push_back(a.get());
  }
  EXPECT_TRUE(allZero);
  EXPECT_EQ(original->Arguments[0]->Arguments[0]->Line, 2);
  // Freeing sets the caller's pointer to null. The original still has its 'x' afterwards, so the
  // two trees share no nodes.
  FreeExpression(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(original->Arguments[1]->Arguments[0]->StringValue(), "x");

  // The search runs from left to right, past a function without a column and down through the
  // minus, so it meets c before d. The result points into a temporary tree that ends with the
  // statement and must not be kept.
  EXPECT_EQ(FirstColumnToken(ParseText("1 + ABS(2) * -c + d", 0).get())->ColumnName, "c");
  EXPECT_EQ(FirstColumnToken(ParseText("1 + 2", 0).get()), nullptr);
  EXPECT_TRUE(ExpressionHasColumn(ParseText("ABS(a)", 0).get()));
  EXPECT_EQ(RightmostToken(ParseText("a +\n b", 0).get())->ColumnName, "b");
  EXPECT_EQ(RightmostToken(ParseText("(c) * a", 0).get())->ColumnName, "a");

  EXPECT_TRUE(IsTextSearchFunction(ParseText("TEXTSEARCH('x' IN a)", 0).get()));
  EXPECT_TRUE(IsCaseFunctionOfColumn(ParseText("UPPER(a)", 0).get()));
  // Upper-casing a constant doesn't count; the argument has to be a column.
  EXPECT_FALSE(IsCaseFunctionOfColumn(ParseText("UPPER('a')", 0).get()));
  auto comparison = ParseText("a >= 1", 0);
  // Mirroring exchanges the operands and turns the operator with them, so a >= 1 becomes 1 <= a.
  MirrorComparison(*comparison);
  EXPECT_EQ(tvtest::Dump(comparison.get()), "b8(1,a)");

  // Two AND operands trade places in their parents.
  auto chain = ParseText("(a = 1 AND b = 2) AND c = 3", 0);
  TExpToken& inner = *chain->Left;
  // The swap finds the owners through Parent, so the links it needs are set by hand first.
  inner.Parent = chain.get();
  inner.Left->Parent = &inner;
  chain->Right->Parent = chain.get();
  TExpToken& first = *inner.Left;
  TExpToken& last = *chain->Right;
  // The nodes themselves move, not their contents: (a = 1 AND b = 2) AND c = 3 becomes (c = 3 AND
  // b = 2) AND a = 1, and first, still the a = 1 node, now has the root as its parent.
  ASSERT_TRUE(SwapExpressionNodes(first, last));
  EXPECT_EQ(tvtest::Dump(chain.get()), "b10(b10(b3(c,3),b3(b,2)),b3(a,1))");
  EXPECT_EQ(first.Parent, chain.get());
  // A node never trades places with its own ancestor: the tree would own itself.
  TExpToken& inside = *chain->Left->Left;
  inside.Parent = chain->Left.get();
  chain->Left->Parent = chain.get();
  // Both argument orders are tried, as the ancestor may come first or second. A refused swap must
  // leave the tree as it was.
  EXPECT_FALSE(SwapExpressionNodes(inside, *chain->Left));
  EXPECT_FALSE(SwapExpressionNodes(*chain->Left, inside));
  EXPECT_EQ(tvtest::Dump(chain.get()), "b10(b10(b3(c,3),b3(b,2)),b3(a,1))");

  auto tree = ParseText("a IN (1) AND COALESCE(b, -c) > 1", AllFlags);
  auto renumbered = CopyExpression(tree.get());
  // Encoding rewrites the kinds in place and reaches down into arguments, so it works on a copy.
  // Decoding must then bring back a tree equal to the untouched original.
  EncodeExpressionKinds(renumbered.get());
  EXPECT_EQ(renumbered->Left->Kind, 12);
  EXPECT_EQ(renumbered->Left->Arguments[0]->Kind, 4);
  DecodeExpressionKinds(renumbered.get());
  EXPECT_TRUE(SameExpression(tree.get(), renumbered.get()));
}

TEST(ExpTokenValue, BufferCapacityAndLargeValues) {
  TExpToken node;
  EXPECT_EQ(node.ValueCapacity(), MinValueCapacity);
  node.SetValueSize(2000);
  // A smaller value keeps the larger buffer, so the capacity stays at 2000. Only SetBufferCapacity
  // gives room back, and it raises 10 to MinValueCapacity, while 0 releases the buffer entirely.
  node.SetValueSize(10);
  EXPECT_EQ(node.ValueCapacity(), 2000);
  EXPECT_LE(node.Size, node.ValueCapacity());
  node.SetValueSize(2000);
  node.SetBufferCapacity(10);
  EXPECT_EQ(node.ValueCapacity(), MinValueCapacity);
  node.SetBufferCapacity(0);
  EXPECT_EQ(node.ValueCapacity(), 0);

  // The buffer was just released, so setting a string has to make room again. At 600 characters
  // the value counts as large and presents itself as a memo BLOB.
  node.SetStringValue(std::string(600, 'q'));
  EXPECT_TRUE(node.IsLargeValue());
  EXPECT_EQ(node.EffectiveType(), ftBlob);
  EXPECT_EQ(node.EffectiveSubType(), fstMemo);
  ASSERT_EQ(node.EffectiveSize(), static_cast<int32_t>(sizeof(TLargeValueRef)));
  TLargeValueRef ref{};
  // For a large value the copy is a reference, not the text: length 600 and a pointer into the
  // node's own buffer. It holds only as long as that buffer stays in place.
  node.CopyValueTo({reinterpret_cast<uint8_t*>(&ref), sizeof ref});
  EXPECT_EQ(ref.Length, 600u);
  EXPECT_EQ(ref.Data, node.Value());

  TExpToken small;
  small.SetIntegerValue(42);
  EXPECT_FALSE(small.IsLargeValue());
  int32_t out = 0;
  // A small value is copied as its own bytes, here the four of the integer.
  small.CopyValueTo({reinterpret_cast<uint8_t*>(&out), 4});
  EXPECT_EQ(out, 42);

  // Assign copies everything but the children and the position; AssignValue only the value.
  small.Line = 4;
  small.ColumnName = "x";
  TExpToken target;
  target.Line = 9;
  target.Assign(small);
  EXPECT_EQ(target.Line, 9);
  EXPECT_EQ(target.ColumnName, "x");
  // SameToken holds although the lines are 9 and 4, so the position plays no part in it.
  EXPECT_TRUE(target.SameToken(small));
  TExpToken value;
  value.AssignValue(node);
  EXPECT_EQ(value.StringValue(), std::string(600, 'q'));
  EXPECT_TRUE(value.ColumnName.empty());

  // Setting argument 3 of a node without arguments fills 0 to 2 with null, which gives a count of
  // 4. Asking beyond the end, as with 9, returns null too.
  target.SetArgument(3, ParseText("1", 0));
  EXPECT_EQ(target.ArgumentCount(), 4u);
  EXPECT_EQ(target.GetArgument(0), nullptr);
  EXPECT_NE(target.GetArgument(3), nullptr);
  EXPECT_EQ(target.GetArgument(9), nullptr);
}

// Readers compare whole value buffers and read past a value's size (a boolean's word, a key's
// fixed slot): whatever wrote there before, the bytes behind the value must be zero again.
TEST(ExpTokenValue, BytesBehindANewValueAreZero) {
  const auto zeroFrom = [](const TExpToken& node, size_t from) {
    const std::span<const uint8_t> bytes = node.ValueBuffer();
    return std::all_of(bytes.begin() + ptrdiff_t(from), bytes.end(), [](uint8_t b) { return b == 0; });
  };
  // Fills the whole capacity, not just the value's size, so that any byte a setter fails to clear
  // shows up as 'x'.
  const auto dirty = [](TExpToken& node) { std::memset(node.Value(), 'x', size_t(node.ValueCapacity())); };
  TExpToken node;
  dirty(node);
  node.SetIntegerValue(7);
  EXPECT_TRUE(zeroFrom(node, 4));
  EXPECT_EQ(NodeValueAs<int32_t>(node), 7);

  node.SetStringValue(std::string(900, 'a'));
  // The shorter string must clear the other 898 bytes of the one before it.
  node.SetStringValue("ab");
  EXPECT_EQ(node.StringValue(), "ab");
  EXPECT_TRUE(zeroFrom(node, 2));

  // Growth keeps what was written; a copy takes the other's bytes and zeros behind them.
  node.SetStringValue(std::string(900, 'b'));
  // The buffer grows from the 900 characters in use to 3000, and the 2100 bytes behind them must
  // be zero.
  node.SetBufferCapacity(3000);
  EXPECT_EQ(node.StringValue(), std::string(900, 'b'));
  EXPECT_TRUE(zeroFrom(node, 900));
  TExpToken small;
  small.SetBooleanValue(true);
  TExpToken copy;
  dirty(copy);
  // A boolean takes two bytes, so everything in the dirty buffer from byte 2 on must be cleared by
  // the copy.
  copy.AssignValue(small);
  EXPECT_TRUE(zeroFrom(copy, 2));
  EXPECT_EQ(NodeValueAs<uint16_t>(copy), 1);
  copy.AssignValue(node);
  EXPECT_EQ(copy.StringValue(), std::string(900, 'b'));
  // Goes from a large value back to a small one, which must leave none of the 900 characters
  // behind.
  copy.AssignValue(small);
  EXPECT_TRUE(zeroFrom(copy, 2));

  // A write through WritableValue counts its bytes only.
  copy.ClearValue();
  std::memcpy(copy.WritableValue(3), "xyz", 3);
  // The second call claims one byte, while 'y' and 'z' from the first may still lie behind it.
  // ClearValue has to zero those as well.
  copy.WritableValue(1)[0] = 'w';
  copy.ClearValue();
  EXPECT_TRUE(zeroFrom(copy, 0));
}

}  // namespace
}  // namespace deziva
