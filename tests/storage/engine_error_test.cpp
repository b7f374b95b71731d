#include "engine/storage/engine_error.h"

#include <gtest/gtest.h>

namespace deziva {
namespace {

TEST(EngineError, MessageCarriesCodeTextAndNames) {
  try {
    RaiseEngineError(9729, {.TableName = "Tenant", .IndexName = "ByName"});
    FAIL() << "no exception";
  } catch (const EDEZIVAEngineError& e) {
    EXPECT_STREQ(e.what(),
                 "DEZIVA Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Tenant'");
    EXPECT_EQ(ErrorCodeOf(e), 9729);
    EXPECT_EQ(e.TableName(), "Tenant");
    EXPECT_EQ(e.IndexName(), "ByName");
  }
}

TEST(EngineError, ForeignExceptionsMapTo11047) { EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), 11047); }

}  // namespace
}  // namespace deziva
