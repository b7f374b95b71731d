// The code lists as a service of their own, over a catalogue without the data module.

#include "data/services/code_lists.h"

#include <gtest/gtest.h>

#include "tests/data/bare_services_fixture.h"

namespace {

using tvdata::TChangeNotices;

class CodeListsServiceTest : public tvtest::TBareServicesTest {};

// Adding a code reports TypeCodeDescription; a refused duplicate writes and reports nothing.
TEST_F(CodeListsServiceTest, AddsCodesAndReportsTheWrite) {
  MakeSampleDatabase();
  tvdata::TCodeLists codes(OpenBare());
  ASSERT_TRUE(codes.AddCodeDescription("PAYEE", "Acme"));
  EXPECT_FALSE(codes.AddCodeDescription("PAYEE", "acme"));
  codes.SetCodeDescription("payee", 7, "Bolt");
  ASSERT_EQ(Reports.size(), 2u);
  for (const auto& report : Reports) EXPECT_EQ(report, TChangeNotices::TTables({"TypeCodeDescription"}));
  EXPECT_EQ(QueryInt("select count(*) from TypeCodeDescription where Type = 'PAYEE'"), 2);
}

// Through the data module the open list of the type shows a changed code on its focused row.
TEST_F(CodeListsServiceTest, TheOpenListShowsTheChangeWithItsFocusKept) {
  MakeSampleDatabase();
  tvdata::TDataModuleData& module = OpenModule();
  ASSERT_TRUE(module.CodeLists().AddCodeDescription("PAYEE", "Acme"));
  ASSERT_TRUE(module.CodeLists().AddCodeDescription("PAYEE", "Bolt"));
  dezivadb::TDEZIVAQuery& list = module.Catalogue().sqlTCD_();
  module.CodeLists().OpenCodeList("PAYEE");
  ASSERT_TRUE(list.Locate("Description", tvds::TVariant("Bolt"), 0));
  module.CodeLists().SetCodeDescription("PAYEE", 1, "Acme Ltd");
  EXPECT_EQ(list.FieldByName("Description").AsString(), "Bolt");
  ASSERT_TRUE(list.Locate("Code", tvds::TVariant(1), 0));
  EXPECT_EQ(list.FieldByName("Description").AsString(), "Acme Ltd");
}

}  // namespace
