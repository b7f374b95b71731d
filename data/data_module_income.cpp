// TDataModuleData: the expense rows' wiring (the income rows are the income flow's).

#include "data/data_module.h"

namespace tvdata {

void TDataModuleData::WireIncomeAndExpense() {
  SetNewRecordHandler("tblExpense_NewRecord",
                      [this](tvds::TDataSet& dataSet) { tblExpense_NewRecord(dataSet); });
  dezivadb::TDEZIVATable& expense = Catalogue().tblExpense_();
  expense.BeforePost = [this](tvds::TDataSet& dataSet) { tblExpense_BeforePost(dataSet); };
  expense.AfterPost = [this](tvds::TDataSet& dataSet) { tblExpense_AfterPost(dataSet); };
}

}  // namespace tvdata
