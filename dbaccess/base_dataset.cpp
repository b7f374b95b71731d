/*
 * Maps engine field descriptors to framework field definitions and raises the change event after a
 * BLOB write. A descriptor is first copied into TFieldDefAttributes, then AddFieldDef turns those
 * attributes into a definition; only name, type, size, required flag and field number get that
 * far.
 */
#include "dbaccess/base_dataset.h"

#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TFieldType;

TFieldDefAttributes DescriptorToFieldDef(const deziva::TFieldDesc& desc) {
  TFieldDefAttributes a;
  a.FieldNo = desc.FieldNumber;
  a.Name = desc.Name;
  a.DataType = EngineTypeToFieldType(desc.FieldType, desc.SubType);
  switch (desc.FieldType) {
    case deziva::ftString:
    case deziva::ftBytes:
    case deziva::ftVarBytes:
      a.Size = desc.Size;
      break;
    case deziva::ftBcd:
      // BCD puts its decimals in Size: a descriptor with 4 decimals gives 4, whatever its declared
      // size.
      a.Size = desc.Decimals;
      break;
    default:
      a.Size = 0;
  }
  a.Required = desc.Required;
  a.CharCase = desc.CharCase == deziva::CharCaseLower   ? TFieldCharCase::fcLowerCase
               : desc.CharCase == deziva::CharCaseUpper ? TFieldCharCase::fcUpperCase
                                                        : TFieldCharCase::fcNoChange;
  a.Compression = desc.Compression;
  a.Description = desc.Description;
  a.MinValue = desc.MinValue;
  a.MaxValue = desc.MaxValue;
  a.DefaultValue = desc.DefaultValue;
  return a;
}

void TDEZIVABaseDataSet::AddFieldDef(const TFieldDefAttributes& a) {
  if (a.DataType == TFieldType::ftUnknown) return;
  tvds::TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  try {
    tvds::TFieldDef* def = defs.AddFieldDef();
    def->SetName(a.Name);
    def->SetDataType(a.DataType);
    def->SetSize(a.Size);
    def->SetRequired(a.DataType != TFieldType::ftAutoInc && a.Required);
    def->SetFieldNo(a.FieldNo);
  } catch (...) {
    // The failing path must end the update too, or the definitions would stay in it.
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

void TDEZIVABaseDataSet::BlobChanged(tvds::TField& field) {
  try {
    DataEvent(tvds::TDataEvent::deFieldChange, &field);
  } catch (...) {
    // The BLOB stream's destructor calls this, and an exception that left a destructor would end
    // the program.
    tvds::HandleApplicationException(std::current_exception());
  }
}

}  // namespace dezivadb
