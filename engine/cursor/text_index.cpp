// The full-text index of a table (index 31): its keys kept through the record operations, built
// and verified per record, TEXTSEARCH and TEXTOCCURS over a field's text, and TEXTSEARCH answered
// from the index inside a filter.

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/filter_terms.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/keys.h"
#include "engine/storage/session.h"
#include "engine/storage/table.h"
#include "engine/storage/word_split.h"
#include "platform/os/collation.h"

namespace deziva {

namespace {

// A key starts with the 1 that TextWordKey writes, then holds two bytes of field number, the word
// padded with zeros, and a four-byte RecordID. This order lets a compare that stops early select a
// field and word prefix, or a field and whole word, across records, which TextSearchBitmap depends
// on.
constexpr size_t TextKeyFieldAt = 1;
constexpr size_t TextKeyWordAt = 3;
constexpr size_t TextKeyRecordIDAt = TextKeyWordAt + MaxTextWordLength;
// Stops the build if the word length and the key size drift apart, since the RecordID would then
// end short of the key or run past it.
static_assert(TextKeyRecordIDAt + 4 == FullTextKeySize);

// A lone "*" also counts, and leaves an empty prefix once the star is cut off, so callers must
// cope with a length of zero.
bool IsPrefixWord(const std::string& word) {
  return !word.empty() && word.back() == '*';
}

}  // namespace

// ---- fields and words ----

std::vector<int32_t> TDataCursor::TextIndexFields() const {
  // An empty list, whether from a missing table or from no usable field, makes the record
  // operations return before they switch indexes.
  std::vector<int32_t> fields;
  if (FTable == nullptr) return fields;
  const TIndexDescriptor& text = FTable->GetIndexDesc(FullTextIndexSlot);
  // The descriptor's field list ends at the first zero number, or at MaxIndexFields when every
  // place is taken.
  for (int i = 0; i < MaxIndexFields && text.GetFieldNumber(i) != 0; ++i) {
    const int32_t number = text.GetFieldNumber(i);
    const TFieldDesc* field = FTable->FindFieldDesc(number);
    // Only text fields carry words; a descriptor naming anything else indexes nothing for it.
    if (field != nullptr &&
        (field->FieldType == ftString || (field->FieldType == ftBlob && field->SubType == fstMemo)))
      fields.push_back(number);
  }
  return fields;
}

bool TDataCursor::IsTextIndexFieldNumber(int32_t fieldNumber) const {
  const std::vector<int32_t> fields = TextIndexFields();
  return std::find(fields.begin(), fields.end(), fieldNumber) != fields.end();
}

std::string TDataCursor::IndexedFieldName(int32_t fieldNumber) const {
  const TFieldDesc* field = FTable != nullptr ? FTable->FindFieldDesc(fieldNumber) : nullptr;
  return field != nullptr ? field->Name : std::string();
}

// Returns false for a null field and leaves the text empty, so a caller that carries on regardless
// gets no stale text from an earlier field.
bool TDataCursor::IndexedFieldText(std::span<const uint8_t> record, int32_t fieldNumber, std::string& text) {
  TExpToken column;
  column.FieldNumber = int16_t(fieldNumber);
  column.Source = this;
  std::vector<uint8_t> copy(record.begin(), record.end());
  GetFieldForExpression(copy, column);
  text.clear();
  if (column.IsNull) return false;
  // Clamps the length at both ends: a Size of 300 over a capacity of 256 reads 256, and a negative
  // Size reads 0 instead of turning into a huge size_t. strnlen then ends the text at the first
  // zero byte.
  const size_t size = size_t(std::max(std::min(column.Size, column.ValueCapacity()), 0));
  text.assign(reinterpret_cast<const char*>(column.Value()),
              strnlen(reinterpret_cast<const char*>(column.Value()), size));
  return true;
}

void TDataCursor::ExtractWords(const std::string& fieldName, bool allowWildcard, bool countOccurrences,
                               TLocaleStringList& words, std::string_view text) {
  TWordSplitOptions options;
  options.SpaceChars = &GetSpaceChars();
  options.IncludeChars = &GetIncludeChars();
  options.CountOccurrences = countOccurrences;
  options.AllowWildcard = allowWildcard;
  options.Hooks = &Session().Hooks();
  options.TableName = GetOriginalTableName();
  options.FieldName = fieldName;
  // The list must compare by the cursor's locale, because later Find calls on it rely on that
  // order.
  if (words.GetLocaleID() != FLocaleID) words.SetLocaleID(FLocaleID);
  ExtractTextIndexWords(text, options, words);
}

// Adding, removing and verifying keys all get their words here, filter hook first and splitter
// second. A change to either step changes which keys an existing text is expected to have.
void TDataCursor::FieldWords(const std::string& fieldName, std::string_view text, TLocaleStringList& words) {
  const std::string filtered =
      Session().Hooks().FilterTextToIndex(GetOriginalTableName(), fieldName, std::string(text));
  ExtractWords(fieldName, false, false, words, filtered);
}

bool TDataCursor::IsStopWord(std::string_view word) {
  int32_t index = 0;
  return GetStopWords().Find(word, index);
}

std::vector<uint8_t> TDataCursor::TextWordKey(int32_t fieldNumber, std::string_view word,
                                              int32_t recordID) const {
  // The zero fill pads short words to full width, so a compare over the whole word field tells
  // "cat" from "cats".
  std::vector<uint8_t> key(std::max<size_t>(KeyBufferSize, FullTextKeySize), 0);
  key[0] = 1;
  // Outside an alteration the field number is stored as it stands. During one, field number 7
  // standing third in the table is stored as 3.
  int32_t stored = fieldNumber;
  if (AlterOpen && FTable != nullptr) {
    // The new table of an alteration numbers its fields by position.
    for (int32_t i = 1; i <= FTable->DataFile().GetFieldCount(); ++i)
      if (FTable->GetFieldDesc(i)->FieldNumber == fieldNumber) stored = i;
  }
  WordToKey(uint16_t(stored), key.data() + TextKeyFieldAt);
  // The word is cut to the key's width and upper-cased, so keys ignore case. The added terminator
  // is left out of the key, as strnlen stops before it.
  std::string upper(word.substr(0, MaxTextWordLength));
  upper.push_back('\0');
  tvos::LocaleStrUpper(FLocaleID, std::span<char>(upper.data(), upper.size()));
  std::memcpy(key.data() + TextKeyWordAt, upper.data(), strnlen(upper.data(), MaxTextWordLength));
  IntegerToKey(recordID, key.data() + TextKeyRecordIDAt);
  return key;
}

// ---- key steps (index 31 current) ----

bool TDataCursor::AddWordKeys(int32_t fieldNumber, const TLocaleStringList& words, int32_t recordID,
                              int32_t recordNumber, std::vector<TTextKeyChange>* log) {
  bool changed = false;
  for (int32_t i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words.Strings(i))) continue;
    std::vector<uint8_t> key = TextWordKey(fieldNumber, words.Strings(i), recordID);
    AddKey(key.data(), uint32_t(recordNumber));
    changed = true;
    // Logged only after AddKey has returned, so the log never lists a key that was not added. The
    // key can be moved away because nothing reads it afterwards.
    if (log != nullptr) log->push_back({true, std::move(key), uint32_t(recordNumber)});
  }
  return changed;
}

bool TDataCursor::RemoveWordKeys(int32_t fieldNumber, const TLocaleStringList& words, int32_t recordID,
                                 std::vector<TTextKeyChange>* log) {
  bool changed = false;
  for (int32_t i = 0; i < words.Count(); ++i) {
    // Each word's key is asked for, stop words too: the stop words may have changed since the
    // keys were added, and a word that became one must not keep its key, nor one that ceased to
    // be one fail the change for want of a key it never had.
    std::vector<uint8_t> key = TextWordKey(fieldNumber, words.Strings(i), recordID);
    if (!HasKey(key.data())) continue;
    RemoveKey(key.data());
    changed = true;
    if (log != nullptr) log->push_back({false, std::move(key), 0});
  }
  return changed;
}

// With the RecordID unchanged only the difference is written: going from "red fox" to "red hen"
// removes the key of "fox", adds that of "hen" and leaves "red" alone. With a new RecordID every
// old key goes and every new word is added, since the ID is part of the key.
bool TDataCursor::ReplaceWordKeys(int32_t fieldNumber, const std::string& fieldName, std::string_view newText,
                                  std::string_view oldText, int32_t newRecordID, int32_t oldRecordID,
                                  int32_t recordNumber, std::vector<TTextKeyChange>* log) {
  TLocaleStringList added(FLocaleID), removed(FLocaleID);
  FieldWords(fieldName, newText, added);
  FieldWords(fieldName, oldText, removed);
  if (newRecordID == oldRecordID) {
    // Words in both texts keep their keys.
    TLocaleStringList onlyNew(FLocaleID), onlyOld(FLocaleID);
    int32_t index = 0;
    for (int32_t i = 0; i < added.Count(); ++i)
      if (!removed.Find(added.Strings(i), index)) onlyNew.Add(added.Strings(i));
    for (int32_t i = 0; i < removed.Count(); ++i)
      if (!added.Find(removed.Strings(i), index)) onlyOld.Add(removed.Strings(i));
    // The lists are replaced only after both loops, because each loop searches the other's full
    // list.
    added = std::move(onlyNew);
    removed = std::move(onlyOld);
  }
  // The old words' keys carry the RecordID they were added with.
  const bool out = RemoveWordKeys(fieldNumber, removed, oldRecordID, log);
  const bool in = AddWordKeys(fieldNumber, added, newRecordID, recordNumber, log);
  // Both steps have already run by now, so the || cannot skip the additions when something was
  // removed.
  return out || in;
}

// ---- record operations ----

std::vector<TDataCursor::TChangedMemo> TDataCursor::ChangedTextMemos(std::span<const uint8_t> newRecord,
                                                                     std::span<const uint8_t> oldRecord) {
  // Captures the old text of changed memos from the old record, so it must run while that text can
  // still be read. UpdateTextIndexKeys takes the old words from this list and does not read them
  // again.
  std::vector<TChangedMemo> changed;
  for (const int32_t number : TextIndexFields()) {
    const TFieldDesc* field = FTable->FindFieldDesc(number);
    if (field == nullptr || field->FieldType != ftBlob) continue;
    const TOpenBlob* blob = FindOpenBlob(number, newRecord, true);
    // A memo that is not open, not changed or open in copy mode is left out, which
    // UpdateTextIndexKeys takes to mean that its text is the same.
    if (blob == nullptr || !blob->Changed || blob->Mode == BlobModeCopy) continue;
    TChangedMemo memo;
    memo.Field = number;
    memo.HadText = IndexedFieldText(oldRecord, number, memo.OldText);
    changed.push_back(std::move(memo));
  }
  return changed;
}

void TDataCursor::InsertTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber,
                                      std::vector<TTextKeyChange>* log) {
  const std::vector<int32_t> fields = TextIndexFields();
  if (fields.empty()) return;
  // Must come before SelectIndex, as it is there to keep the caller's current index through the
  // switch to index 31.
  TKeepIndexScope scope(*this);
  SelectIndex(uint8_t(FullTextIndexSlot));
  TLocaleStringList words(FLocaleID);
  std::string text;
  for (const int32_t number : fields) {
    if (!IndexedFieldText(record, number, text)) continue;
    FieldWords(IndexedFieldName(number), text, words);
    // The RecordID is read from the record and goes into each key, so the record must already
    // carry its final ID.
    AddWordKeys(number, words, GetRecordID(record), recordNumber, log);
  }
}

bool TDataCursor::UpdateTextIndexKeys(std::span<const uint8_t> newRecord, std::span<const uint8_t> oldRecord,
                                      int32_t recordNumber, std::span<const TChangedMemo> changedMemos,
                                      std::vector<TTextKeyChange>* log) {
  const std::vector<int32_t> fields = TextIndexFields();
  if (fields.empty()) return false;
  TKeepIndexScope scope(*this);
  SelectIndex(uint8_t(FullTextIndexSlot));
  const int32_t newID = GetRecordID(newRecord), oldID = GetRecordID(oldRecord);
  bool changed = false;
  std::string newText, oldText;
  for (const int32_t number : fields) {
    const TFieldDesc* field = FTable->FindFieldDesc(number);
    bool hasOld = false;
    // A memo has three cases: listed as changed, its old text comes from the list; unlisted with
    // the same RecordID, it is skipped; unlisted with an ID going from 5 to 9, its text is read
    // again so that the keys for 5 are removed and those for 9 added.
    if (field->FieldType == ftBlob) {
      const auto memo = std::find_if(changedMemos.begin(), changedMemos.end(),
                                     [number](const TChangedMemo& m) { return m.Field == number; });
      if (memo != changedMemos.end()) {
        hasOld = memo->HadText;
        oldText = memo->OldText;
      } else if (newID == oldID) {
        continue;  // a memo the modify left alone keeps its keys
      } else {
        // Unchanged, but its keys carry the old RecordID: its blocks are as they were.
        hasOld = IndexedFieldText(oldRecord, number, oldText);
      }
    } else {
      hasOld = IndexedFieldText(oldRecord, number, oldText);
    }
    const bool hasNew = IndexedFieldText(newRecord, number, newText);
    // When just one side is null its text is empty, so the replacement becomes a plain add or a
    // plain removal.
    if (!hasNew && !hasOld) continue;
    // The call stands left of the || so that it still runs for later fields once changed is true.
    changed =
        ReplaceWordKeys(number, field->Name, newText, oldText, newID, oldID, recordNumber, log) || changed;
  }
  return changed;
}

void TDataCursor::RemoveTextIndexKeys(std::span<const uint8_t> record, std::vector<TTextKeyChange>* log) {
  const std::vector<int32_t> fields = TextIndexFields();
  if (fields.empty()) return;
  TKeepIndexScope scope(*this);
  SelectIndex(uint8_t(FullTextIndexSlot));
  TLocaleStringList words(FLocaleID);
  std::string text;
  for (const int32_t number : fields) {
    // The words are worked out again from the record, so its memo text must still be readable when
    // the keys are removed.
    if (!IndexedFieldText(record, number, text)) continue;
    FieldWords(IndexedFieldName(number), text, words);
    RemoveWordKeys(number, words, GetRecordID(record), log);
  }
}

void TDataCursor::BuildTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber) {
  InsertTextIndexKeys(record, recordNumber, nullptr);
}

bool TDataCursor::VerifyTextIndexKeys(std::span<const uint8_t> record, int32_t recordNumber,
                                      int64_t* neededKeys) {
  const std::vector<int32_t> fields = TextIndexFields();
  if (fields.empty()) return true;
  TKeepIndexScope scope(*this);
  SelectIndex(uint8_t(FullTextIndexSlot));
  TLocaleStringList words(FLocaleID);
  std::string text;
  int64_t needed = 0;
  for (const int32_t number : fields) {
    if (!IndexedFieldText(record, number, text)) continue;
    FieldWords(IndexedFieldName(number), text, words);
    for (int32_t i = 0; i < words.Count(); ++i) {
      if (IsStopWord(words.Strings(i))) continue;
      const std::vector<uint8_t> key = TextWordKey(number, words.Strings(i), GetRecordID(record));
      // The entry must match in record number as well as key, so a key that points at another
      // record fails the check.
      if (!Tree().KeyEntryExists(key.data(), uint32_t(recordNumber))) return false;
      ++needed;
    }
  }
  // Adds to the caller's total, which can thus run over many records. A missing key returns
  // earlier and leaves the total untouched.
  if (neededKeys != nullptr) *neededKeys += needed;
  return true;
}

void TDataCursor::UndoTextKeyChanges(std::vector<TTextKeyChange>& log) {
  if (log.empty()) return;
  TKeepIndexScope scope(*this);
  SelectIndex(uint8_t(FullTextIndexSlot));
  // Goes from the last change to the first, because ReplaceWordKeys logs its removals before its
  // additions.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->Added) {
      RemoveKey(it->Key.data());
    } else {
      AddKey(it->Key.data(), it->RecordNumber);
    }
  }
  // Emptied so that a second call with the same log does nothing.
  log.clear();
}

// ---- searching ----

bool TDataCursor::TextSearch(int32_t fieldNumber, const std::string& fieldName, std::string_view fieldText,
                             std::string_view searchText, int32_t& occurs) {
  (void)fieldNumber;
  occurs = 0;
  TLocaleStringList search(FLocaleID), found(FLocaleID);
  // Wildcards are accepted only in the search text, and occurrences are counted only in the field
  // text, which alone passes through the filter hook here.
  ExtractWords(fieldName, true, false, search, searchText);
  const std::string filtered =
      Session().Hooks().FilterTextToIndex(GetOriginalTableName(), fieldName, std::string(fieldText));
  ExtractWords(fieldName, false, true, found, filtered);
  // Starts true, so a search with no words, or with stop words alone, matches with an occurrence
  // count of zero.
  bool all = true;
  int64_t total = 0;
  for (int32_t i = 0; i < search.Count(); ++i) {
    const std::string& word = search.Strings(i);
    if (IsPrefixWord(word)) {
      const std::string prefix = word.substr(0, word.size() - 1);
      const int32_t n = int32_t(prefix.size());
      int32_t index = 0;
      int32_t matched = 0;
      bool any = false;
      // The words with the prefix stand together in the sorted list.
      while (index < found.Count()) {
        int32_t at = index;
        // After the first match, each further one must sit exactly at the next position, or the
        // run is over. With "apple", "apply" and "banana", the prefix "appl" matches at 0 and 1
        // and stops at 2.
        if (!found.FindPrefix(prefix, at, n) || (matched > 0 && at != index)) break;
        ++matched;
        index = at + 1;
        // Stop words are never in the index: a prefix finds no more here than there.
        if (IsStopWord(found.Strings(at))) continue;
        any = true;
        total += found.GetObject(at);
      }
      // A prefix whose matches are all stop words counts as not found, whereas a whole stop word
      // in the search is passed over.
      if (!any) all = false;
      continue;
    }
    if (IsStopWord(word)) continue;
    int32_t index = 0;
    if (found.Find(word, index)) {
      total += found.GetObject(index);
    } else {
      all = false;
    }
  }
  // The sum is kept in 64 bits and capped here, so large counts cannot wrap to a negative number.
  // It is set even when the answer is false: "red fox" against "red red hen" gives 2 and false.
  occurs = int32_t(std::min<int64_t>(total, INT32_MAX));
  return all;
}

void TDataCursor::TextSearchBitmap(TRecordsBitmap& bitmap, int32_t fieldNumber, const std::string& searchText,
                                   const std::string& columnName) {
  const int32_t size = std::max(GetPhysicalRecordCount(), 0);
  bitmap.SetSize(size);
  bitmap.ClearAll();
  TLocaleStringList search(FLocaleID);
  ExtractWords(columnName, true, false, search, searchText);
  bool any = false;
  TRecordsBitmap words;
  for (int32_t i = 0; i < search.Count(); ++i) {
    std::string word = search.Strings(i);
    const bool prefix = IsPrefixWord(word);
    if (!prefix && IsStopWord(word)) continue;
    if (prefix) word.pop_back();
    // The RecordID of 0 is only filler, as both compare lengths below stop before it.
    const std::vector<uint8_t> key = TextWordKey(fieldNumber, word, 0);
    // A whole word compares the field and the word; a prefix only its characters.
    const size_t n = prefix ? TextKeyWordAt + std::min(word.size(), MaxTextWordLength) : TextKeyRecordIDAt;
    // The same key serves as both ends of the range, so every key equal in its first n bytes falls
    // inside. The prefix "app" compares 3 + 3 = 6 bytes and takes in "apple"; the whole word also
    // compares the zero padding and does not.
    RangeKeysToBitmap(key.data(), key.data(), words, n);
    words.SetSize(size);
    if (!any) {
      // The first word's records are copied, since combining them with the cleared bitmap would
      // leave nothing. Later words can only narrow the result.
      bitmap = words;
      any = true;
    } else {
      bitmap.AndWith(words);
    }
  }
  // No searchable word: every record matches, as the record-level test answers.
  if (!any) {
    // SetAll also marks the places of deleted records, which the key ranges did not have to deal
    // with here, so they are taken out next.
    bitmap.SetAll();
    DropDeletedRecords(bitmap);
  }
}

}  // namespace deziva
