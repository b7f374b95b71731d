#pragma once
// TDEZIVAFieldDef(s) and TDEZIVAIndexDef(s): the field and index definitions a table is created
// or restructured from, and that a table fills from an existing structure. They add to the
// framework's definitions what the engine stores per field (default, minimum and maximum texts,
// description, character case, BLOB compression) and per index (descending fields, key
// compression).
//
// Sizes are checked against the engine's limits when both type and size are non-zero: strings,
// fixed-char, GUID and byte kinds 1..512, wide strings 1..256 (the engine's WIDECHAR limit), BCD
// decimals 0..4 (the engine's largest scale), every other type 0. A string of size 0 passes here
// (the engine refuses it when the table is created, with 10000). An invalid size raises "Invalid
// field size" and stays stored; Add frees the definition it made.
//
// Index rules: Fields reads empty while ixExpression is set, and setting Fields clears it; a
// non-empty DescFields adds ixDescending; setting ixDescending with empty DescFields copies Fields
// into DescFields; an unnamed primary index shows as "<Primary>".
//
// Both lists belong to a dataset (the table), which brings them up to date through Update. Not
// thread-safe. Raises EDatabaseError with the dataset as component.

#include <cstdint>
#include <string>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_defs.h"

namespace dezivadb {

enum class TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum class TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// The type's default size, taken when DataType is set.
int DefaultFieldSize(tvds::TFieldType type);
// Whether the size fits the type (see above); a zero type or size always fits.
bool ValidFieldSize(tvds::TFieldType type, int size);

class TDEZIVAFieldDef : public tvds::TFieldDef {
 public:
  using tvds::TFieldDef::TFieldDef;

  // Also takes the type's default size.
  void SetDataType(tvds::TFieldType type) override;
  // Stores the size, then raises "Invalid field size" when it does not fit.
  void SetSize(int size) override;

  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& value);
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(const std::string& value);
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& value);
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& value);
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase value);
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t value);

  // From a framework definition: number, name, type, size and attributes (the rest stays); from
  // another of this class: everything.
  void Assign(const tvds::TPersistent& source) override;
  // Into a framework definition: number, name, type, size, precision 0, attributes, not
  // internally calculated.
  void AssignTo(tvds::TFieldDef& target) const;
  std::string ClassName() const override { return "TDEZIVAFieldDef"; }

 private:
  std::string FDefaultValue;
  std::string FMinValue;
  std::string FMaxValue;
  std::string FDescription;
  TFieldCharCase FCharCase = TFieldCharCase::fcNoChange;
  uint8_t FCompression = 0;
};

class TDEZIVAFieldDefs : public tvds::TDefCollection {
 public:
  using tvds::TDefCollection::TDefCollection;
  TDEZIVAFieldDef* Items(int index) const { return static_cast<TDEZIVAFieldDef*>(Item(index)); }
  TDEZIVAFieldDef* AddFieldDef() { return static_cast<TDEZIVAFieldDef*>(AddItem()); }
  // Raises "Field name missing" for an empty name; else appends a definition with these values,
  // set in this order (field number 0 for the first form). A size that does not fit frees it.
  TDEZIVAFieldDef* Add(const std::string& name, tvds::TFieldType type, int size = 0, bool required = false,
                       const std::string& defaultValue = "", const std::string& minValue = "",
                       const std::string& maxValue = "", const std::string& description = "",
                       TFieldCharCase charCase = TFieldCharCase::fcNoChange, uint8_t compression = 0);
  TDEZIVAFieldDef* Add(int fieldNo, const std::string& name, tvds::TFieldType type, int size = 0,
                       bool required = false, const std::string& defaultValue = "",
                       const std::string& minValue = "", const std::string& maxValue = "",
                       const std::string& description = "",
                       TFieldCharCase charCase = TFieldCharCase::fcNoChange, uint8_t compression = 0);
  // Raises "Field '%s' not found".
  TDEZIVAFieldDef* Find(const std::string& name) const;
  // Lets the dataset's framework definitions update (which refills these through the table).
  void Update();
  std::string ClassName() const override { return "TDEZIVAFieldDefs"; }

 protected:
  std::unique_ptr<tvds::TCollectionItem> CreateItem() override {
    return std::make_unique<TDEZIVAFieldDef>(this);
  }
};

class TDEZIVAIndexDef : public tvds::TIndexDef {
 public:
  using tvds::TIndexDef::TIndexDef;

  // Empty while ixExpression is set.
  const std::string& Fields() const;
  void SetFields(const std::string& fields) override;
  void SetDescFields(const std::string& fields) override;
  void SetOptions(tvds::TIndexOptions options) override;
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression value);
  std::string DisplayName() const override;

  // From a framework definition: name, fields, descending fields, options, no compression; from
  // another of this class: all five.
  void Assign(const tvds::TPersistent& source) override;
  void AssignTo(tvds::TIndexDef& target) const;
  std::string ClassName() const override { return "TDEZIVAIndexDef"; }

 private:
  TIndexCompression FCompression = TIndexCompression::icNone;
};

class TDEZIVAIndexDefs : public tvds::TDefCollection {
 public:
  using tvds::TDefCollection::TDefCollection;
  TDEZIVAIndexDef* Items(int index) const { return static_cast<TDEZIVAIndexDef*>(Item(index)); }
  TDEZIVAIndexDef* AddIndexDef() { return static_cast<TDEZIVAIndexDef*>(AddItem()); }
  // Raises "Duplicate index name '%s'" when the name is taken; options get ixDescending when the
  // descending fields set it.
  TDEZIVAIndexDef* Add(const std::string& name, const std::string& fields, tvds::TIndexOptions options,
                       const std::string& descFields = "",
                       TIndexCompression compression = TIndexCompression::icNone);
  // Raises "Index '%s' not found".
  TDEZIVAIndexDef* Find(const std::string& name) const;
  // The index for the ";"-separated fields: first one whose Fields equal them, then one whose Fields
  // begin with them and end or go on with ";" (case-insensitive); descending and expression indexes
  // are skipped, and with caseInsensitive those without ixCaseInsensitive. nullptr when none.
  TDEZIVAIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // Raises "No index for fields '%s'".
  TDEZIVAIndexDef* FindIndexForFields(const std::string& fields);
  void Update();
  std::string ClassName() const override { return "TDEZIVAIndexDefs"; }

 protected:
  std::unique_ptr<tvds::TCollectionItem> CreateItem() override {
    return std::make_unique<TDEZIVAIndexDef>(this);
  }
};

}  // namespace dezivadb
