// The portfolio: properties, tenants and their rent rates, contacts, planner events, assets,
// photos and notes. Names, addresses and phone numbers are invented; e-mail and web addresses use
// the reserved example domains, so that nothing sent from the sample reaches anyone.

#include "sampledata/sample_rows.h"

namespace tvsample {

namespace {

// Names that several tables repeat are kept here so that their spelling cannot drift apart. The
// number in a constant is the id of its row: Property9 is the name of PropertyId 9 in Property()
// and also the TempSort text of tenant 6.
constexpr const char* Property1 = "Alder Street";
constexpr const char* Property3 = "Millbrook";
constexpr const char* Property9 = "Quarry Road";
constexpr const char* Tenant0 = "<Not Tenant Related>";
// The tenant names follow the pattern "LastName, FirstName Title" by hand. A change to one of
// those three columns in Tenant() needs the same change here, or the event subjects show another
// name than the tenant's own fields.
constexpr const char* Tenant5 = "Haldane, Peter Mr";
constexpr const char* Tenant6 = "Okafor, Grace Amelia Mrs";
constexpr const char* Tenant7 = "Brennan, Luke Mr";

// Two const char* cannot be added with +, so the first becomes a std::string before the second is
// appended. Both arguments must be non-null.
std::string Cat(const char* a, const char* b) {
  return std::string(a) + b;
}

// The ids run to 23 with 4 left out, and the counter equals the highest id, so the next asset the
// program adds gets 24.
TSampleTable Asset() {
  TSampleTable t{.Name = "asset",
                 .LastAutoIncValue = 23,
                 .Columns = {"AssetId", "PropertyId", "AssetName", "Details", "PiCategoryId", "DatePurchased",
                             "PurchasePrice", "Notes", "Depreciable"}};
  std::vector<std::string> filler;
  for (int i = 1; i <= 16; ++i) filler.push_back("Filler line " + std::to_string(i));
  // Values belong to columns by position alone. RecordsOf throws std::logic_error for a row whose
  // length differs from Columns, but two values swapped within a row are not noticed there.
  t.Rows = {
      {1, 1, "Carpet", Null, 1, Null, Null, Null, true},
      {2, 1, "Clothes Drier", Null, 3, Null, Null, Null, false},
      {3, 1, "Dishwasher", Null, 3, Null, Null, Null, false},
      {5, 1, "Refrigerator", Null, 3, Null, Null, Null, false},
      {6, 1, "Stove/Oven", Null, 3, Null, Null, Null, false},
      {7, 1, "Washing machine", Null, 3, Null, Null, Null, false},
      {8, 1, "Stuff", Null, 4, Null, 123, Null, false},
      {9, 3, "Carpet", "Needs replacing", 39, Null, Null, "Getting a bit old now", true},
      {10, 3, "Clothes Drier", "na", 41, Null, Null, Null, false},
      {11, 3, "Dishwasher", "na", 41, Null, Null, Null, false},
      {12, 3, "Drapes", "nets", 39, Null, Null, "Bedroom 1 needs new nets", true},
      {13, 3, "Refrigerator", "FP W12A", 41, "1/10/2008", 780, Null, false},
      {14, 3, "Stove/Oven", "SL 4557", 41, Null, Null, Null, false},
      {15, 3, "Washing machine", Null, 41, Null, Null, "Tenant to provide", false},
      {16, 4, "Carpet", "aq", 42, Null, 1, Null, true},
      {17, 4, "Clothes Drier", "wq", 44, Null, 1, Lines(filler), false},
      {18, 4, "Dishwasher", "wq", 44, Null, 2, Null, false},
      {19, 4, "Drapes", "12", 42, Null, 2, Null, true},
      {20, 4, "Refrigerator", "wq", 44, Null, 3, Null, false},
      {21, 4, "Stove/Oven", "wq", 44, Null, 4, Null, false},
      {22, 4, "Washing machine", "qw", 44, Null, 5, Null, false},
      {23, 1, "Stove", "big", 62, "1/04/2008", 1500, Null, false},
  };
  // Has to come after the rows are assigned. AddConstant extends only the rows already present, so
  // rows assigned later would be one value short of Columns and the build would stop.
  t.AddConstant("IsDeleted", false);
  return t;
}

// IndexName repeats other columns as "LastName, FirstName: Company" and is not computed, so it
// must be edited along with them. PropertyId 0 refers to the "<Not Property Related>" row of
// Property().
TSampleTable Contact() {
  TSampleTable t{.Name = "contact",
                 .LastAutoIncValue = 15,
                 .Columns = {"ContactId", "PropertyId", "Category", "CategoryId", "LastName", "FirstName",
                             "Title", "Company", "IndexName", "Email", "MobilePhone", "HomePhone",
                             "WorkPhone", "ContactAddress", "Notes"}};
  // The empty last entry of the first address is deliberate data: Lines puts a break before it, so
  // the text ends "Millbrook" CR LF.
  t.Rows = {
      {13, 0, "Personal", 3, "Moreau", "Daniel", "Mr", "Moreau Joinery", "Moreau, Daniel: Moreau Joinery",
       "daniel.moreau@example.com", "021 555 0181", "09 555 0132", "09 555 0176",
       Lines({"14 Birch Avenue", "Millbrook", ""}), "More stuff"},
      {14, 1, "Family", 10, "Whitlow", "Sam", "Master", "Whitlow Electrical",
       "Whitlow, Sam: Whitlow Electrical", "sam@whitlow.example.org", Null, Null, Null,
       Lines({"3 Fern Close", "Eastbury", "Northland"}), "Some very important notes in here"},
      {15, 0, "Other", 0, "Varga", "Ilona", Null, "Varga Surveying", "Varga, Ilona: Varga Surveying",
       "ilona.varga@example.net", Null, Null, Null, "www.example.org", Null},
  };
  // Two constants bring the 15 written columns to 17, in Columns and in each of the three rows
  // alike.
  t.AddConstant("TenantId", 0);
  t.AddConstant("IsDeleted", false);
  return t;
}

// Expands compact event rows into the 14 columns of the table, since four of the time columns can
// come from one day. Many days repeat dates held elsewhere: 3272 has the NextRentDue of tenant 5,
// 3274 the RentReview of rent rate 4 and 3276 the TenancyEnd of tenant 7. Change such a date in
// both places.
TSampleTable Event() {
  TSampleTable t{
      .Name = "event",
      .LastAutoIncValue = 3288,
      .Columns = {"EventId", "EventType", "TypeForeignKey", "PlannerKey", "PropertyId", "TenantId", "Subject",
                  "StartTime", "EndTime", "Recurrency", "MinTime", "MaxTime", "AlarmDelta", "AlarmDue"}};
  struct TEvent {
    int Id, Type;
    // A variant and not an int, because event 2792 has no foreign key at all while event 3140 has
    // the real key 0.
    tvds::TVariant ForeignKey;
    // Except for the GUID of event 2792, the key is the event type and the foreign key with a dash
    // between: type 4 for tenant 5 gives "4-5".
    const char* Key;
    int Property, Tenant;
    std::string Subject;
    std::string Day;
    tvds::TVariant Recurrency, MinTime, MaxTime;
    int AlarmDelta;
    tvds::TVariant AlarmDue;
  };
  // An unassigned variant is a marker that lives only in this function. The MinTime and MaxTime
  // entries below are either a text or this marker, so Null keeps its own meaning of an empty
  // field.
  const tvds::TVariant Day;  // unassigned: the event's day
  // An iCalendar recurrence rule for every second week: from 28/02/2015 the next occurrence is
  // 14/03/2015.
  const char* const Weekly2 = "RRULE:FREQ=WEEKLY;INTERVAL=2";
  const TEvent events[] = {
      {2792, 0, Null, "{EF61308D-8918-4049-BFC8-2469D5E5913A}", 1, -1, "Mortgage", "24/01/2012",
       "RRULE:FREQ=MONTHLY;UNTIL=20140216T000000", "24/01/2012 12:00:00 p.m.", "24/01/2014 1:00:00 p.m.", 15,
       Null},
      {3140, 4, 0, "4-0", 0, 0, Cat("Inspection due for ", Tenant0), "2/07/2011", Null, Day, Day, 0, Null},
      {3141, 4, 5, "4-5", 3, 5, Cat("Inspection due for ", Tenant5), "31/03/2012", Null, Day, Day, 0, Null},
      {3142, 4, 6, "4-6", 9, 6, Cat("Inspection due for ", Tenant6), "30/01/2012", Null, Day, Day, 0, Null},
      {3272, 1, 5, "1-5", 3, 5, Cat("Rent due for ", Tenant5), "28/02/2015", Weekly2, Day, "28/02/2016", 0,
       "28/02/2015 12:00:00 p.m."},
      {3273, 1, 6, "1-6", 9, 6, Cat("Rent due for ", Tenant6), "24/02/2015", Weekly2, Day, "24/02/2016", 0,
       "24/02/2015 12:00:00 p.m."},
      {3274, 3, 5, "3-5", 3, 5, Cat("Rent review due for ", Tenant5), "1/12/2012", Null, Day, Day, 0, Null},
      {3275, 3, 6, "3-6", 9, 6, Cat("Rent review due for ", Tenant6), "1/09/2012", Null, Day, Day, 0, Null},
      {3276, 5, 7, "5-7", 1, 7, Cat("Tenancy ends for ", Tenant7), "1/10/2011", Null, Day, Day, 0, Null},
      {3287, 2, 5, "2-5", 3, 5, Cat("Rent outstanding for ", Tenant5), "4/06/2012", Null, Day, Day, 0, Null},
      {3288, 2, 6, "2-6", 9, 6, Cat("Rent outstanding for ", Tenant6), "24/03/2012", Null, Day, Day, 0, Null},
  };
  for (const TEvent& e : events) {
    // Replaces the marker with the day of the event and lets any other value through. The day has
    // no clock time, so in a date-time field it is converted to midnight.
    auto dayOr = [&](const tvds::TVariant& v) { return v.IsEmpty() ? tvds::TVariant(e.Day) : v; };
    // The order must match Columns. Event 3141 with the day "31/03/2012" starts at "31/03/2012
    // 12:00:00 p.m.", which the builder reads as noon, ends at 1 p.m., and has plain "31/03/2012"
    // as both MinTime and MaxTime.
    t.Rows.push_back({e.Id, e.Type, e.ForeignKey, e.Key, e.Property, e.Tenant, e.Subject,
                      e.Day + " 12:00:00 p.m.", e.Day + " 1:00:00 p.m.", e.Recurrency, dayOr(e.MinTime),
                      dayOr(e.MaxTime), e.AlarmDelta, e.AlarmDue});
  }
  t.AddConstant("IsDeleted", false);
  return t;
}

// Log times use the 12-hour form the builder expects: "8/11/2011 9:22:35 p.m." is 8 November,
// 21:22:35. The second text ends in a line break because of its empty last line.
TSampleTable Logs() {
  TSampleTable t{.Name = "logs",
                 .LastAutoIncValue = 2,
                 .Columns = {"LogId", "ParentType", "ParentId", "LogTime", "Log", "Category"}};
  t.Rows = {
      {1, 0, 1, "8/11/2011 9:22:35 p.m.",
       Lines({"I don't want any", "Really it jsut sucks", "to have to pay all that money"}), "Insurance"},
      {2, 0, 1, "8/11/2011 9:23:52 p.m.", Lines({"Other", ""}), "Other"},
  };
  return t;
}

// The ids have gaps, but the counter still equals the highest one, 10, so a new photo cannot
// receive an id used here.
TSampleTable Photos() {
  TSampleTable t{
      .Name = "photos", .LastAutoIncValue = 10, .Columns = {"PhotoId", "ParentType", "ParentId", "Caption"}};
  t.Rows = {{6, 0, 1, "Before renovation"}, {7, 0, 9, "House as purchased"}, {10, 4, 15, Null}};
  return t;
}

// The counter, 12, lies above the highest id, 9, so the first property the program adds becomes
// 13. A counter below 9 would lead to ids that are already taken.
TSampleTable Property() {
  TSampleTable t{.Name = "property",
                 .LastAutoIncValue = 12,
                 .Columns = {"PropertyId", "PropertyName", "Address", "NoUnits", "CurrentTenantId", "Notes",
                             "Value", "Mortgage", "PurchaseDate", "DateSold", "SalePrice", "TempSort",
                             "CustomString1", "CustomString2", "Area", "ProRataId"}};
  // Row 0 is the placeholder that records without a property point to. TempSort repeats
  // PurchaseDate with the year first, "2005-10-04" for "4/10/2005", so that text order is date
  // order. The builder's date rule would refuse that form, so the column only works as a text
  // field.
  t.Rows = {
      {0, "<Not Property Related>", Null, Null, 0, Null, Null, Null, Null, Null, Null, Null, Null, Null, Null,
       Null},
      {1, Property1, Lines({"27 Alder Street", "Westvale", "Riverton 4410"}), 1, 9,
       Lines({"available to rent next week", "2 lines"}), 675000, 400000, "4/10/2005", "1/04/2010", 882000,
       "2005-10-04", Lines({"PO Box 118", "Westvale", "Riverton 4410"}), "Corner section", 300, 2},
      {3, Property3, Lines({"5 Orchard Lane", "Millbrook"}), 1, Null, "2 bedroom house, currently rented",
       200000, 175000, "1/05/2008", Null, Null, "2008-05-01", Lines({"5 Orchard Lane", "Millbrook"}),
       "Needs a new fence", 150, 2},
      {9, Property9, Lines({"112 Quarry Road", "Eastbury", "Northland", ""}), 4, 11, Null, 394000, 290000,
       "11/10/2008", Null, Null, "2008-10-11", Lines({"112 Quarry Road", "Eastbury", "Northland"}), Null, 250,
       1},
  };
  t.AddConstant("IsDeleted", false);
  return t;
}

// Tenant 5 has two rates, 400 from 1/10/2011 and 480 from 24/12/2011. The later one is what
// Tenant() repeats as CurrentRent, RentPeriod and TempRentDate; the same holds for the single
// rates of tenants 6 and 7.
TSampleTable RentRate() {
  TSampleTable t{.Name = "rentrate",
                 .LastAutoIncValue = 15,
                 .Columns = {"RentRateId", "TenantId", "FromDate", "Rent", "RentReview", "RentPeriod"}};
  t.Rows = {
      {1, 5, "1/10/2011", 400, "1/10/2012", 2},
      {2, 6, "2/08/2011", 745, "1/09/2012", 2},
      {3, 7, "14/03/2011", 1300, "7/10/2012", -1},
      {4, 5, "24/12/2011", 480, "1/12/2012", 2},
  };
  return t;
}

// Each row lists 22 values in the order of Columns, and the constants below raise that to 25.
// TempSort holds the name of the tenant's property and is null for the placeholder row.
TSampleTable Tenant() {
  TSampleTable t{.Name = "tenant",
                 .LastAutoIncValue = 24,
                 .Columns = {"TenantId",
                             "PropertyId",
                             "Unit",
                             "TenantName",
                             "LastName",
                             "FirstName",
                             "Email",
                             "MobilePhone",
                             "TenancyStart",
                             "TenancyEnd",
                             "Deposit",
                             "DepositReturned",
                             "DepositReturnedDate",
                             "CurrentRent",
                             "RentPeriod",
                             "RentStartDate",
                             "Notes",
                             "NextRentDue",
                             "Title",
                             "TempRentDate",
                             "TempSort",
                             "CustomString1"}};
  // TenantId 0 is the placeholder for records without a tenant, such as event 3140. It carries a
  // rent of 0 and a period of 1 where most other columns are null.
  t.Rows = {
      {0,    0,    "0", Tenant0, Null, Null, Null, Null, "1/01/2011", Null, Null,
       Null, Null, 0,   1,       Null, Null, Null, Null, Null,        Null, Null},
      {5,           3,    Null,           Tenant5,     "Haldane",
       "Peter",     Null, "027 555 0164", "1/10/2011", Null,
       500,         Null, Null,           480,         2,
       "1/10/2011", Null, "28/02/2015",   "Mr",        "24/12/2011",
       Property3,   Null},
      {6,
       9,
       "2",
       Tenant6,
       "Okafor",
       "Grace Amelia",
       "grace.okafor@example.com",
       "022 555 0139",
       "1/08/2011",
       Null,
       0,
       Null,
       Null,
       745,
       2,
       "1/08/2011",
       "Reliable",
       "24/02/2015",
       "Mrs",
       "2/08/2011",
       Property9,
       "Tom Okafor"},
      {7,
       1,
       "1,3,23",
       Tenant7,
       "Brennan",
       "Luke",
       "luke.brennan@example.net",
       "021 555 0192",
       "14/03/2011",
       "1/10/2011",
       500,
       200,
       "14/10/2011",
       1300,
       -1,
       "14/03/2011",
       "Good references",
       "14/03/2015",
       "Mr",
       "14/03/2011",
       Property1,
       "Anna Brennan"},
  };
  t.AddConstant("IsDeleted", false);
  t.AddConstant("AdvancePayments", 1);
  t.AddConstant("Active", true);
  return t;
}

// With a single row, IsDeleted is written as an ordinary column here. Adding it again with
// AddConstant would list the column twice.
TSampleTable Inspection() {
  TSampleTable t{.Name = "inspection",
                 .LastAutoIncValue = 2,
                 .Columns = {"InspectionId", "PropertyId", "TenantId", "InspectionDate", "Condition",
                             "GeneralNotes", "InspectedBy", "IsDeleted"}};
  t.Rows = {{2, 1, 7, "17/11/2011", "Generally in fair to good condition.  Outside fence needs some work",
             "general notesssss", "JRK", false}};
  return t;
}

}  // namespace

// BuildTables looks tables up by name and throws when a main table has no entry. That is why
// "inspectionphotograph" and "owner" are listed without rows: they are created with their counters
// and FillTable returns before opening them. Names must be unique, since a later entry would
// replace an earlier one in that lookup.
std::vector<TSampleTable> PortfolioTables() {
  return {Asset(),
          Contact(),
          Event(),
          Inspection(),
          TSampleTable{.Name = "inspectionphotograph", .LastAutoIncValue = 3},
          Logs(),
          TSampleTable{.Name = "owner", .LastAutoIncValue = 0},
          Photos(),
          Property(),
          RentRate(),
          Tenant()};
}

}  // namespace tvsample
