#include "dbaccess/base_dataset.h"

#include "engine/storage/field_types.h"
#include "platform/dataset/db_error.h"

namespace dezivadb {

using tvds::TFieldType;

TFieldType EngineTypeToFieldType(uint8_t type, uint8_t subType) {
  switch (type) {
    case deziva::ftString:
      switch (subType) {
        case deziva::fstFixedChar:
          return TFieldType::ftFixedChar;
        case deziva::fstWideChar:
          return TFieldType::ftWideString;
        case deziva::fstGuid:
          return TFieldType::ftGuid;
        default:
          return TFieldType::ftString;
      }
    case deziva::ftDate:
      return TFieldType::ftDate;
    case deziva::ftBlob:
      if (subType == deziva::fstMemo || subType == 24 || subType == 33) return TFieldType::ftMemo;
      if (subType == deziva::fstGraphic) return TFieldType::ftGraphic;
      return TFieldType::ftBlob;
    case deziva::ftBoolean:
      return TFieldType::ftBoolean;
    case deziva::ftSmallInt:
      return TFieldType::ftSmallint;
    case deziva::ftInteger:
      return subType == deziva::fstAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case deziva::ftFloat:
      return subType == deziva::fstMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case deziva::ftBcd:
      return TFieldType::ftBCD;
    case deziva::ftBytes:
      return TFieldType::ftBytes;
    case deziva::ftTime:
      return TFieldType::ftTime;
    case deziva::ftTimeStamp:
      return TFieldType::ftDateTime;
    case deziva::ftWord:
      return TFieldType::ftWord;
    case 13:
      return TFieldType::ftInteger;
    case deziva::ftVarBytes:
      return TFieldType::ftVarBytes;
    case deziva::ftLargeInt:
    case 19:
      return TFieldType::ftLargeint;
    case 20:
      return TFieldType::ftADT;
    case 21:
      return TFieldType::ftArray;
    case 22:
      return TFieldType::ftReference;
    case 23:
      return TFieldType::ftDataSet;
    default:
      return TFieldType::ftUnknown;
  }
}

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
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

void TDEZIVABaseDataSet::BlobChanged(tvds::TField& field) {
  try {
    DataEvent(tvds::TDataEvent::deFieldChange, &field);
  } catch (...) {
    tvds::HandleApplicationException(std::current_exception());
  }
}

}  // namespace dezivadb
