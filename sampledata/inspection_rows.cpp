// The inspection's categories and check items, the rooms and asset categories of the properties
// and the rooms' dimensions. The long lists are generated from their rules: check lists per kind of
// room, rooms per property, dimension names per property.

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "sampledata/sample_rows.h"

namespace tvsample {

namespace {

using tvds::TVariant;

// Builds four tables in memory: inspection categories, their check items, the item categories of
// properties and the dimensions measured in their rooms. Short lists and rules are expanded into
// rows, and each row's values follow the order of the table's Columns. Ids of check items and
// dimensions come from counters, so they depend on sort order or series order, and literal
// exceptions are matched to rows by name or by id. Room category ids from PropertyRooms appear
// again as the room numbers in Dimension, so the two must change together. InspectionTables
// gathers the results.
struct TInspectionCategory {
  int Id;
  int MasterId;
  const char* Name;
  bool Deleted;
  const std::vector<const char*>* Items;
};

// The order within these lists does not affect the output, because the check items are sorted
// before they get ids. Spelling and case do: some lists hold "Light fittings" and others "Light
// Fittings", which count as different items.
const std::vector<const char*> GeneralRoom = {"Ceiling",        "Cupboards",           "Curtains", "Doors",
                                              "Fireplace",      "Fixtures & Fittings", "Floor",    "Heater",
                                              "Light fittings", "Smoke Detector",      "Walls",    "Windows"};
const std::vector<const char*> BathroomItems = {
    "Basin/Vanity", "Bath",   "Ceiling",        "Cupboards", "Curtains", "Doors", "Fixtures & Fittings",
    "Floor",        "Heater", "Light fittings", "Shower",    "Toilet",   "Walls", "Windows"};
const std::vector<const char*> BedroomItems = {"Ceiling", "Curtains", "Doors",  "Light Fittings",
                                               "Walls",   "Wardrobe", "Windows"};
const std::vector<const char*> KitchenItems = {
    "Ceiling",   "Cupboards",  "Curtains", "Dishwasher", "Doors", "Light Fittings", "Microwave",
    "Rangehood", "Sink/Bench", "Stove",    "Stove/Oven", "Walls", "Windows"};
const std::vector<const char*> LaundryItems = {
    "Ceiling", "Clothes Drier",  "Cupboards", "Curtains", "Doors",           "Fixtures & Fittings",
    "Floor",   "Light fittings", "Walls",     "Wash tub", "Washing machine", "Windows"};
const std::vector<const char*> ExteriorItems = {"Fence", "Garden", "Gates", "Lawn", "Roof", "Walls"};

// Ids must run from 1 without gaps in list order, since InspectionCheckItem finds a category at
// index id - 1. The entries point at the item lists above rather than copying them, so an added
// item reaches every category that shares its list and shifts the generated check item ids.
const std::vector<TInspectionCategory>& InspectionCategoryList() {
  static const std::vector<TInspectionCategory> list = {
      {1, 16, "Bathroom 1", false, &BathroomItems}, {2, 22, "Bathroom 2", true, &BathroomItems},
      {3, 2, "Bedroom 1", false, &BedroomItems},    {4, 3, "Bedroom 2", false, &BedroomItems},
      {5, 4, "Bedroom 3", false, &BedroomItems},    {6, 5, "Bedroom 4", true, &BedroomItems},
      {7, 6, "Bedroom 5", true, &BedroomItems},     {8, 7, "Bedroom 6", true, &BedroomItems},
      {9, 8, "Dining Room", true, &GeneralRoom},    {10, 23, "Exterior", false, &ExteriorItems},
      {11, 17, "Gararge", true, &GeneralRoom},      {12, 9, "Hallway", false, &GeneralRoom},
      {13, 10, "Kitchen", false, &KitchenItems},    {14, 11, "Laundry", false, &LaundryItems},
      {15, 12, "Library", true, &GeneralRoom},      {16, 13, "Lounge", false, &GeneralRoom},
      {17, 14, "Study/Office", true, &GeneralRoom}, {18, 15, "Toilet", true, &GeneralRoom},
  };
  return list;
}

// A check item's condition: the first rule naming the item in its category, else the category's
// default (no entry: null in every item).
struct TConditionRule {
  const char* Category;
  // A pair holding nullopt gives that item null even when Otherwise has a value, which is not the
  // same as leaving the item out.
  std::vector<std::pair<const char*, std::optional<int>>> Items;
  std::optional<int> Otherwise;
};

// Names are matched exactly, case included, so a misspelt item silently takes its category's
// default. The categories marked deleted have no rule here, so their items get a null condition.
const std::vector<TConditionRule> ConditionRules = {
    {"Bathroom 1", {{"Bath", 10}, {"Ceiling", 10}, {"Heater", 10}, {"Light fittings", 10}}, 5},
    {"Bedroom 1", {{"Windows", 1}}, 10},
    {"Bedroom 2", {}, 1},
    {"Bedroom 3", {{"Light Fittings", 10}, {"Walls", 10}}, 5},
    {"Exterior",
     {{"Fence", 1}, {"Garden", std::nullopt}, {"Gates", 5}, {"Lawn", 5}, {"Roof", 0}, {"Walls", 5}},
     std::nullopt},
    {"Hallway", {{"Curtains", std::nullopt}, {"Fireplace", std::nullopt}, {"Heater", std::nullopt}}, 5},
    {"Kitchen", {{"Light Fittings", 10}, {"Rangehood", 1}, {"Windows", std::nullopt}}, 5},
    {"Laundry", {}, 5},
    {"Lounge", {{"Ceiling", 10}, {"Fireplace", 10}, {"Smoke Detector", 10}, {"Cupboards", std::nullopt}}, 5},
};

// Stops at the first rule for the category, starts from its default and lets a named item replace
// it. In "Hallway", "Doors" gives 5, while "Curtains" is listed with nullopt and gives null.
TVariant ConditionOf(const std::string& category, const std::string& item) {
  for (const TConditionRule& rule : ConditionRules) {
    if (category != rule.Category) continue;
    std::optional<int> condition = rule.Otherwise;
    for (const auto& [name, value] : rule.Items)
      if (item == name) condition = value;
    // Tests whether a value is present, not whether it is nonzero: the "Exterior" item "Roof"
    // yields 0, not null.
    return condition ? TVariant(*condition) : Null;
  }
  return Null;
}

struct TItemNote {
  const char* Category;
  const char* Item;
  const char* Note;
};
const TItemNote ItemNotes[] = {
    {"Bedroom 1", "Ceiling", "bed 1"},
    {"Bedroom 1", "Curtains", "bed 1"},
    {"Bedroom 1", "Windows", "Cigarette burns on sill"},
    {"Bedroom 3", "Ceiling", "b3"},
    {"Bedroom 3", "Curtains", "b3"},
    {"Bedroom 3", "Doors", "b3"},
    {"Bedroom 3", "Light Fittings", "b3"},
    {"Bedroom 3", "Walls", "b3"},
    {"Exterior", "Fence", "Missing several boards"},
    {"Exterior", "Garden", "na"},
};
// These pairs set the flag of single check items. A deleted category does not pass its flag on:
// the items of "Bathroom 2" keep IsDeleted false.
const std::set<std::pair<std::string, std::string>> DeletedItems = {
    {"Lounge", "Cupboards"}, {"Hallway", "Fireplace"}, {"Hallway", "Heater"}, {"Exterior", "Roof"}};

// Both names must match exactly; the first match wins, and an item without a note gets null.
TVariant NoteOf(const std::string& category, const std::string& item) {
  for (const TItemNote& note : ItemNotes)
    if (category == note.Category && item == note.Item) return note.Note;
  return Null;
}

// Compares bytes, so capitals sort before small letters and "Light Fittings" comes before "Light
// fittings". The id breaks ties between equal names, which keeps the result of std::sort, itself
// not stable, the same on every run.
bool ByteOrderThenId(const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
  const int order = std::strcmp(a.first.c_str(), b.first.c_str());
  return order != 0 ? order < 0 : a.second < b.second;
}

TSampleTable InspectionCategory() {
  TSampleTable t{.Name = "inspectioncategory",
                 .LastAutoIncValue = 18,
                 .Columns = {"InspectionCategoryId", "MasterCategoryId", "CategoryName", "IsDeleted"}};
  for (const TInspectionCategory& c : InspectionCategoryList())
    t.Rows.push_back({c.Id, c.MasterId, c.Name, c.Deleted});
  t.AddConstant("InspectionId", 2);
  return t;
}

// Flattens the categories into pairs of item and category, sorts them by name and then category,
// and numbers them from 1. "Basin/Vanity" of categories 1 and 2 becomes 1 and 2, "Bath" 3 and 4,
// and "Ceiling" of category 1 becomes 5. The lists yield 185 pairs, which matches
// LastAutoIncValue; adding or removing an item renumbers the rows after it and changes that total.
TSampleTable InspectionCheckItem() {
  TSampleTable t{.Name = "inspectioncheckitem",
                 .LastAutoIncValue = 185,
                 .Columns = {"InspectionCheckItemId", "InspectionCategoryId", "ItemName", "Condition",
                             "ConditionNotes", "IsDeleted"}};
  std::vector<std::pair<std::string, int>> items;  // item name, category id
  for (const TInspectionCategory& c : InspectionCategoryList())
    for (const char* item : *c.Items) items.emplace_back(item, c.Id);
  std::sort(items.begin(), items.end(), ByteOrderThenId);
  int id = 0;
  for (const auto& [item, categoryId] : items) {
    const std::string category = InspectionCategoryList()[static_cast<size_t>(categoryId - 1)].Name;
    t.Rows.push_back({++id, categoryId, item, ConditionOf(category, item), NoteOf(category, item),
                      DeletedItems.count({category, item}) > 0});
  }
  return t;
}

struct TRoom {
  const char* Name;
  int MasterId;
};
// Position decides a room's id within each property, so inserting or reordering rooms moves ids
// that PropertyRooms and Dimension rely on. Master ids are stored because they skip 38 and cannot
// be computed from the position.
const TRoom Rooms[] = {
    {"Bathroom 1", 29},   {"Bathroom 2", 30}, {"Bedroom 1", 31}, {"Bedroom 2", 32},   {"Bedroom 3", 33},
    {"Bedroom 4", 34},    {"Bedroom 5", 35},  {"Bedroom 6", 36}, {"Dining Room", 37}, {"Gararge", 39},
    {"Hallway", 40},      {"Kitchen", 41},    {"Laundry", 42},   {"Library", 43},     {"Lounge", 44},
    {"Study/Office", 45}, {"Toilet", 46},
};
// Must equal the number of entries in Rooms, as it bounds the loop that indexes the array.
constexpr int RoomCount = 17;

struct TPropertyRooms {
  int PropertyId;
  int FirstId;  // the rooms take consecutive ids in the order of Rooms
  // Holds category ids, not positions in Rooms: for property 1, which starts at 5, the value 6
  // means "Bathroom 2".
  std::set<int> Deleted;
};
const TPropertyRooms PropertyRooms[] = {
    {1, 5, {6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
    {3, 22, {23, 26, 27, 28, 29, 35, 37}},
    {9, 45, {}},
};

// Joins literal rows of type 1 with generated room rows of type 2. The rooms take ids 5 to 21, 22
// to 38 and 45 to 61; the literal rows fill 39 to 44 and 62, so a new range must avoid them.
TSampleTable PropertyItemCategory() {
  TSampleTable t{.Name = "propertyitemcategory",
                 .LastAutoIncValue = 62,
                 .Columns = {"CategoryName", "PiCategoryId", "MasterCategoryId", "CategoryType", "PropertyId",
                             "IsDeleted"}};
  struct TRow {
    std::string Name;
    int Id;
    TVariant Master;
    int Type, Property;
    bool Deleted;
  };
  std::vector<TRow> rows = {
      {"Electrical", 62, Null, 1, 1, false}, {"Furnishings", 39, 25, 1, 3, false},
      {"Furnishings", 42, 25, 1, 4, false},  {"Property", 40, 26, 1, 3, false},
      {"Property", 43, 26, 1, 4, false},     {"Whiteware", 41, 24, 1, 3, false},
      {"Whiteware", 44, 24, 1, 4, false},
  };
  for (const TPropertyRooms& property : PropertyRooms)
    for (int i = 0; i < RoomCount; ++i) {
      const int id = property.FirstId + i;
      rows.push_back(
          {Rooms[i].Name, id, Rooms[i].MasterId, 2, property.PropertyId, property.Deleted.count(id) > 0});
    }
  // Sorting works on typed fields before the rows become variants. Ids were assigned earlier and
  // do not change here, so "Bathroom 1" comes first with ids 5, 22 and 45.
  std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    return ByteOrderThenId({a.Name, a.Id}, {b.Name, b.Id});
  });
  for (const TRow& r : rows) t.Rows.push_back({r.Name, r.Id, r.Master, r.Type, r.Property, r.Deleted});
  return t;
}

TSampleTable Dimension() {
  TSampleTable t{
      .Name = "dimension",
      .LastAutoIncValue = 178,
      .Columns = {"DimensionId", "PropertyId", "AssetName", "Dimensions", "PiCategoryId", "Notes"}};
  struct TSeries {
    int PropertyId;
    std::vector<const char*> Names;
    std::vector<int> Rooms;
  };
  // Appends the rooms from..to, both ends included, to a list that may already hold some in
  // another order.
  auto range = [](std::vector<int> first, int from, int to) {
    for (int room = from; room <= to; ++room) first.push_back(room);
    return first;
  };
  // Order here fixes the ids: series first, then names, then rooms. Property 1 starts with rooms
  // 7, 6, 5, and its "Floor" series has no room 8, unlike its "Walls" and "Windows".
  const TSeries series[] = {
      {1, {"Floor"}, range({7, 6, 5}, 9, 21)},
      {1, {"Walls", "Windows"}, range({7, 6, 5}, 8, 21)},
      {3, {"Floor", "Walls", "Windows"}, range({}, 22, 38)},
      {9, {"Floor", "Rugs", "Walls", "Windows"}, range({}, 45, 61)},
  };
  struct TMeasured {
    int Id;
    const char* Dimensions;
    TVariant Notes;
  };
  // Keyed by the generated dimension id, so any change to the series before an entry attaches its
  // measurement to another room. Id 60, for example, is the "Floor" of room 22 in property 3.
  const TMeasured measured[] = {
      {11, "4*5", Null},         {60, "10x12", "vinyl"},
      {72, "8x8", Null},         {74, "16x18", "carpeted"},
      {77, "8 foot stud", Null}, {89, "8 foot stud", Null},
      {91, "8 foot stud", Null}, {94, "2 of 3x2", "Frosted glass"},
      {106, "2x3", Null},        {108, "2 of 2x3, 1 of 6x4", Null},
  };
  // The counter is raised before use, so the first row gets 9. Property 1 takes 9 to 59 without
  // 12, property 3 takes 60 to 110 and property 9 takes 111 to 178, the LastAutoIncValue.
  int id = 8;
  for (const TSeries& s : series)
    for (const char* name : s.Names)
      for (int room : s.Rooms) {
        if (++id == 12) ++id;  // an id the sample skips
        TVariant dimensions = Null, notes = Null;
        for (const TMeasured& m : measured)
          if (m.Id == id) dimensions = m.Dimensions, notes = m.Notes;
        t.Rows.push_back({id, s.PropertyId, name, dimensions, room, notes});
      }
  t.AddConstant("IsDeleted", false);
  return t;
}

}  // namespace

// Builds fresh tables on each call. The namespace-level lists must already be initialized, so it
// should not be called from another source file's static initializer.
std::vector<TSampleTable> InspectionTables() {
  return {Dimension(), InspectionCategory(), InspectionCheckItem(), PropertyItemCategory()};
}

}  // namespace tvsample
