#pragma once
// The test report of the report tests: a rent roll over the Lets of report_fixture.h, and how it is run.

#include <string>
#include <vector>

#include "platform/report/report.h"

namespace tvtest {

// Lets from a minimum rent (a variable) grouped by property, with totals per group and overall,
// on small pages so that the report runs over several.
inline const char* const KRentRoll = R"(<?xml version="1.0" encoding="UTF-8"?>
<report name="Rent roll" pageWidth="150" pageHeight="100" marginTop="10" marginBottom="10">
  <description>FilterProperty</description>
  <variable name="MinRent" expression="0"/>
  <query name="qryMain">
    <sql>SELECT Id, Property, Tenant, Rent FROM Lets WHERE Rent &gt;= :MinRent ORDER BY Property, Id</sql>
    <param name="MinRent" dataType="float" expression="&lt;MinRent&gt;"/>
  </query>
  <band type="pageHeader" height="8"><text width="100" height="6" bold="true">[REPORTNAME]</text></band>
  <band type="groupHeader" height="7" condition="qryMain.&quot;Property&quot;">
    <text width="100" height="6">[PadNonNull(qryMain."Property", '(', ')')]</text>
  </band>
  <band type="masterData" dataObject="qryMain" height="8">
    <text width="60" height="6">[qryMain."Tenant"]</text>
    <text left="70" width="30" height="6" align="right" format="money">[qryMain."Rent"]</text>
  </band>
  <band type="groupFooter" height="7">
    <text width="100" height="6" format="number" formatText="0.00">[qryMain."Property"]: [SUM(qryMain."Rent")] over [COUNT()] lets</text>
  </band>
  <band type="reportSummary" height="7">
    <text width="100" height="6" format="number" formatText="0.00">Grand total [SUM(qryMain."Rent")], largest [MAX(qryMain.Rent)]</text>
  </band>
  <band type="pageFooter" height="6"><text width="100" height="5">Page [Page#] of [TotalPages#]</text></band>
</report>)";

// The function and variables the rent roll needs: lets from a rent of 150.
inline void SetUpRentRoll(tvreport::TReport& report) {
  using tvreport::TReportValue;
  report.FunctionRegistry().Register("PadNonNull", 3, [](const std::vector<TReportValue>& a) {
    return TReportValue::FromText(a[0].AsText().empty() ? "" : a[1].AsText() + a[0].AsText() + a[2].AsText());
  });
  report.SetVariable("REPORTNAME", "'Rent roll'");
  report.SetVariable("MinRent", "150");
}

inline void PrepareRentRoll(tvreport::TReport& report) {
  SetUpRentRoll(report);
  report.Prepare();
}

}  // namespace tvtest
