#pragma once
// TPlannerItem: one item of the month planner. Its times are days since 30 December 1899 with the
// time of day as the fraction (the program's date-time form).
//
// - Start and End are what the planner draws; ExactStart and ExactEnd are the times the item
//   keeps for a series (the first occurrence's), equal to Start and End for a one-off item.
// - An occurrence of a repeating item points to its series item (Series()); the series item
//   holds the row's times and rule and is not drawn itself.
// - The object slot owns what is put in it and frees it with the item.
// - Unbound: freeing the item only takes it out of the planner; its stored row is left alone.
// - Update asks the item's owner (the planner, and through it its item source) to store the item;
//   Free asks the planner to free it (the item is destroyed: no use of it afterwards).
//
// Items are made and owned by the planner or its item source, never copied. GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/dataset/dates.h"

namespace tvwidgets {

class TPlannerObject {
 public:
  virtual ~TPlannerObject() = default;
};

class TPlannerItem {
 public:
  using TDateTime = tvds::TDateTime;
  // What the owner does for Update and Free.
  struct TOwnerOps {
    std::function<void(TPlannerItem&)> Update;
    std::function<void(TPlannerItem&)> Free;
  };

  TPlannerItem() = default;
  TPlannerItem(const TPlannerItem&) = delete;
  TPlannerItem& operator=(const TPlannerItem&) = delete;

  std::string Caption;  // the subject
  TDateTime Start = 0;
  TDateTime End = 0;
  TDateTime ExactStart = 0;
  TDateTime ExactEnd = 0;
  std::string Notes;
  std::string Rule;  // the recurrence rule text, empty for a one-off item
  int ImageIndex = 0;
  std::string Key;    // the database key, empty until stored
  int Resource = -1;  // the resource index of the item's column, -1 none
  // The first and last moment the series covers (0 until the item source sets them).
  TDateTime FirstOccurrence = 0;
  TDateTime LastOccurrence = 0;
  bool Unbound = false;

  // Sets Start, End and the exact times together.
  void SetTimes(TDateTime start, TDateTime end);

  TPlannerObject* Object() const { return FObject.get(); }
  void SetObject(std::unique_ptr<TPlannerObject> object) { FObject = std::move(object); }

  // The series item of an occurrence, nullptr for any other item.
  TPlannerItem* Series() const { return FSeries; }
  void SetSeries(TPlannerItem* series) { FSeries = series; }
  // The item that holds the row: the series item for an occurrence, else this one.
  TPlannerItem& SeriesItem() { return FSeries ? *FSeries : *this; }

  // The owner's operations; a no-op where the item has no owner.
  void Update();
  void Free();
  void SetOwnerOps(TOwnerOps ops) { FOps = std::move(ops); }

 private:
  std::unique_ptr<TPlannerObject> FObject;
  TPlannerItem* FSeries = nullptr;
  TOwnerOps FOps;
};

}  // namespace tvwidgets
