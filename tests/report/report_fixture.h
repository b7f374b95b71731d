#pragma once
// A database made through the components for the report tests: table Lets (Id, Property, Tenant,
// Rent, Due) with twelve rows over three properties, in a temporary folder opened as "DB".

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

#include "dbaccess/database_component.h"
#include "dbaccess/engine_component.h"
#include "dbaccess/query.h"
#include "dbaccess/session_component.h"
#include "tests/support/temp_dir.h"

namespace tvtest {

// Text is measured with the DejaVu fonts on the offscreen platform, the same on every machine; a
// QApplication, so that the widget tests share it. It is destroyed when the tests end, before the
// program's statics: Qt's clean-up at its end (print support among it) needs them still there.
inline void EnsureGuiApplication() {
  if (QGuiApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  class TApplication : public testing::Environment {
   public:
    TApplication() : FApplication(std::make_unique<QApplication>(FArgc, FArgv)) {}
    void TearDown() override { FApplication.reset(); }

   private:
    int FArgc = 1;
    char FName[6] = "tests";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
  };
  testing::AddGlobalTestEnvironment(new TApplication);
}

class TReportDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    dezivadb::DefaultSession()->SetPrivateDir(Dir.Path());
    Database.SetDatabaseName("DB");
    Database.SetDirectory(Dir.Path());
    Database.SetConnected(true);
    Exec("CREATE TABLE Lets (Id INTEGER, Property VARCHAR(20), Tenant VARCHAR(30), Rent FLOAT, Due DATE, "
         "PRIMARY KEY (Id))");
    const char* properties[] = {"Ash Court", "Birch Row", "Cedar House"};
    for (int id = 1; id <= 12; ++id) {
      const std::string property = properties[(id - 1) % 3];
      Exec("INSERT INTO Lets VALUES (" + std::to_string(id) + ", '" + property + "', 'Tenant " +
           std::to_string(id) + "', " + std::to_string(100 + id * 12.5) + ", '2026-0" + std::to_string(1 + id % 9) +
           "-15')");
    }
  }

  void Exec(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName("DB");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // One number from a SELECT over the fixture.
  double Scalar(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName("DB");
    query.SetSQL(sql);
    query.Open();
    return query.Fields().Count() ? query.Fields()[0]->AsFloat() : 0;
  }

  dezivadb::TComponentLayer Layer;
  TTempDir Dir;
  dezivadb::TDEZIVADatabase Database;
};

}  // namespace tvtest
