/*
 * Copies an index definition into its descriptor and back, one option or key field at a time.
 * Neither direction checks the values, and nothing is kept between calls. The full-text variant
 * starts from a template and fills in the field numbers.
 */
#include "engine/cursor/index_definition.h"

#include <algorithm>

namespace deziva {

namespace at = index_desc_offset;

TIndexDescriptor IndexDescriptorOf(const TIndexDefinition& definition) {
  TIndexDescriptor desc;
  desc.SetName(definition.Name);
  desc.SetFlag(at::Descending, definition.Descending ? 1 : 0);
  desc.SetFlag(at::CaseInsensitive, definition.CaseInsensitive ? 1 : 0);
  desc.SetFlag(at::Unique, definition.Unique ? 1 : 0);
  desc.SetFlag(at::Compression, definition.Compression);
  const size_t count = std::min<size_t>(definition.Fields.size(), MaxIndexFields);
  for (size_t i = 0; i < count; ++i) {
    desc.SetFieldNumber(static_cast<int>(i), definition.Fields[i].Number);
    // Each key field has a descending flag of its own at FieldDescending plus its zero-based
    // place: the third field uses FieldDescending + 2.
    if (definition.Fields[i].Descending) desc.SetFlag(at::FieldDescending + i, 1);
  }
  return desc;
}

TIndexDefinition IndexDefinitionOf(const TIndexDescriptor& descriptor) {
  TIndexDefinition definition;
  definition.Name = descriptor.GetName();
  definition.Descending = descriptor.GetFlag(at::Descending) != 0;
  definition.CaseInsensitive = descriptor.GetFlag(at::CaseInsensitive) != 0;
  definition.Unique = descriptor.GetUnique();
  definition.Compression = descriptor.GetCompression();
  // The cap keeps a descriptor with too large a stored count from driving the loop past the key
  // field slots.
  const int count = std::min<int>(descriptor.GetFieldCount(), MaxIndexFields);
  for (int i = 0; i < count; ++i)
    definition.Fields.push_back(
        {descriptor.GetFieldNumber(i), descriptor.GetFlag(at::FieldDescending + size_t(i)) != 0});
  return definition;
}

TIndexDescriptor FullTextIndexDescriptor(std::span<const uint16_t> fields) {
  TIndexDescriptor desc = FullTextIndexDesc();
  for (size_t i = 0; i < fields.size() && i < size_t(MaxIndexFields); ++i)
    desc.SetFieldNumber(static_cast<int>(i), fields[i]);
  return desc;
}

}  // namespace deziva
