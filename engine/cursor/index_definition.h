#pragma once
// TIndexDefinition: an index as its users name it (name, options, key fields), which this layer
// turns into the 768-byte descriptor of the index file and reads back from one. Callers above the
// cursor build and read indexes through it and never write descriptor bytes; the descriptor's
// layout stays in engine/storage/index_file.h.
//
// Plain values; the functions are stateless and thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/index_file.h"

namespace deziva {

struct TIndexKeyField {
  // The field's number (1-based), or RecordIDKeyField / RecordHashKeyField.
  uint16_t Number = 0;
  bool Descending = false;
};

struct TIndexDefinition {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  // At most MaxIndexFields; further ones are dropped.
  std::vector<TIndexKeyField> Fields;
};

// The descriptor as CreateTable, AlterTable and the index additions take it (key size and field
// count are theirs to settle).
TIndexDescriptor IndexDescriptorOf(const TIndexDefinition& definition);
// The definition a descriptor holds (its field count, at most MaxIndexFields, read as stored).
TIndexDefinition IndexDefinitionOf(const TIndexDescriptor& descriptor);
// The full-text index's descriptor over the given fields (at most MaxIndexFields).
TIndexDescriptor FullTextIndexDescriptor(std::span<const uint16_t> fields);

}  // namespace deziva
