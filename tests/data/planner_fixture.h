#pragma once
// A data module over a copy of the sample database (made once per test program build) on the fake clock
// and the manual scheduler, with readers of the Event table.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dataset/formats.h"
#include "tests/data/data_module_fixture.h"

namespace tvtest {

class TPlannerTest : public TDataModuleTest {
 protected:
  void SetUp() override {
    MakeSampleDatabase();
    OpenModule();
  }

  static std::string Stamp(tvds::TDateTime value) {
    return tvds::FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
  }
  static tvds::TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return tvds::EncodeDate(year, month, day) + tvds::EncodeTime(hour, minute, second, 0);
  }

  // The rows of the query, their fields joined by "|": date-times as Stamp, nulls as "NULL".
  std::vector<std::string> Rows(const std::string& sql) {
    dezivadb::TDEZIVAQuery query;
    query.SetDatabaseName(Dir.Path());
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string text;
      for (tvds::TField* field : query.Fields().List()) {
        if (!text.empty()) text += "|";
        if (field->IsNull())
          text += "NULL";
        else if (field->DataType() == tvds::TFieldType::ftDateTime ||
                 field->DataType() == tvds::TFieldType::ftDate)
          text += Stamp(field->AsDateTime());
        else
          text += field->AsString();
      }
      rows.push_back(text);
    }
    return rows;
  }

  // A timestamp literal of the engine.
  static std::string Literal(tvds::TDateTime value) { return "'" + Stamp(value) + "'"; }

  struct TEventRow {
    int Type = 0;
    std::string Key;
    int Property = 3;
    int Tenant = 5;
    std::string Subject = "Call the plumber";
    tvds::TDateTime Start = 0;
    std::string Rule;  // empty: NULL
    int AlarmDelta = 0;
    tvds::TDateTime AlarmDue = 0;  // 0: NULL
    std::string Notes;
  };

  // Adds the event and answers its EventId.
  int AddEvent(const TEventRow& e) {
    Exec(
        "INSERT INTO Event (EventType, TypeForeignKey, PlannerKey, PropertyId, TenantId, Subject, Notes, "
        "StartTime, "
        "EndTime, Recurrency, MinTime, MaxTime, IsDeleted, AlarmDelta, AlarmDue) VALUES (" +
        std::to_string(e.Type) + ", " + std::to_string(e.Tenant) + ", '" + e.Key + "', " +
        std::to_string(e.Property) + ", " + std::to_string(e.Tenant) + ", '" + e.Subject + "', " +
        (e.Notes.empty() ? "NULL" : "'" + e.Notes + "'") + ", " + Literal(e.Start) + ", " +
        Literal(e.Start + 1.0 / 24) + ", " + (e.Rule.empty() ? "NULL" : "'" + e.Rule + "'") + ", " +
        Literal(e.Start) + ", " + Literal(e.Start + 365) + ", FALSE, " + std::to_string(e.AlarmDelta) + ", " +
        (e.AlarmDue == 0 ? "NULL" : Literal(e.AlarmDue)) + ")");
    return QueryInt("select EventId from Event where PlannerKey = '" + e.Key + "'");
  }

  std::string AlarmOf(int eventId) {
    const std::vector<std::string> rows =
        Rows("select AlarmDue from Event where EventId = " + std::to_string(eventId));
    return rows.empty() ? "<none>" : rows[0];
  }
};

}  // namespace tvtest
