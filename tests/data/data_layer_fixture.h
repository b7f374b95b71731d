/*
 * Builds a small rental database in a fresh folder for each test and runs SQL texts with named
 * parameters against it. SetUp first creates the tables and indexes, then inserts the sample rows,
 * since an insert needs its table. A text given to Run or Rows is split into statements, its names
 * are matched to the given values, and the statements are executed in order on one connection. The
 * fixture keeps just the last statement alive, so its counts and rows must be read before the next
 * one runs. Rows turns a result into plain strings, which lets a test state what it expects as
 * text.
 */
#pragma once
// The program's database layout as CREATE TABLE and CREATE INDEX statements: the thirty tables of
// a new or upgraded database (the fields added by the upgrade included, Logs.Category at its
// widened size), in file order, with their indexes and table options. The data layer's queries
// are tested against this layout, so it must stay the one the program creates.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/storage/directory.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_format.h"
#include "tests/sql/script_runner.h"
#include "tests/support/temp_dir.h"

namespace tvtest {
// Its own namespace: the data module's tests, in the same program, have helpers of the same names.
inline namespace data_layer {

// SetUp runs these in array order, so an index must follow its table. Neighbouring literals join
// into one statement and the comma ends it: a lost comma would merge two statements. Index names
// repeat from table to table, such as TempSortAsc, so they are distinct just within a table.
// Columns called Description or Log are quoted in the table definitions, where DESCRIPTION is also
// a table option. LAST AUTOINC sets where numbering goes on: after 290, the Savings account,
// inserted without a TcdId, gets 291. The sample rows must satisfy the NOT NULL columns and unique
// indexes here.
inline constexpr std::string_view DataLayerSchema[] = {
    // ---- main tables ----
    "CREATE TABLE Property (PropertyId AUTOINC, PropertyName VARCHAR(50) NOT NULL, Address MEMO, "
    "IsDeleted BOOLEAN NOT NULL, NoUnits INTEGER, Photo BLOB, CurrentTenantId INTEGER, Notes MEMO, "
    "Value MONEY, Mortgage MONEY, PurchaseDate DATE, DateSold DATE, SalePrice MONEY, "
    "TempSort VARCHAR(20), CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), "
    "CustomString3 VARCHAR(50), CustomNumber1 FLOAT, CustomNumber2 FLOAT, CustomNumber3 FLOAT, "
    "CustomDate1 DATE, Area FLOAT, ProRataId INTEGER, BankAccountId INTEGER, OwnerId INTEGER, "
    "PRIMARY KEY (PropertyId) DESCRIPTION 'Property Details' USER MAJOR VERSION 1)",
    "CREATE UNIQUE NOCASE INDEX PropertyName ON Property (PropertyName, IsDeleted)",
    "CREATE NOCASE INDEX TempSortAsc ON Property (TempSort) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortDsc ON Property (TempSort DESC) COMPRESS FULL",

    "CREATE TABLE Tenant (TenantId AUTOINC, PropertyId INTEGER NOT NULL, Unit VARCHAR(50), "
    "IsDeleted BOOLEAN NOT NULL, TenantName VARCHAR(100) NOT NULL, Email VARCHAR(150), "
    "MobilePhone VARCHAR(20), HomePhone VARCHAR(20), WorkPhone VARCHAR(20), ContactAddress MEMO, "
    "TenancyStart DATE NOT NULL, TenancyEnd DATE, Deposit MONEY, DepositReturned MONEY, "
    "DepositReturnedDate DATE, CurrentRent MONEY NOT NULL, RentPeriod INTEGER NOT NULL, "
    "RentStartDate DATE, Notes MEMO, NextRentDue DATE, ReferenceDetails MEMO, "
    "AdvancePayments INTEGER NOT NULL DEFAULT 1, LastName VARCHAR(50), FirstName VARCHAR(50), "
    "Title VARCHAR(10), TempRentDate DATE, Active BOOLEAN, TempSort VARCHAR(15), Company VARCHAR(50), "
    "CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), CustomString3 VARCHAR(50), "
    "CustomNumber1 FLOAT, CustomNumber2 FLOAT, CustomNumber3 FLOAT, CustomDate1 DATE, "
    "BankAccountId INTEGER, RentEndDate DATE, MovedIn DATE, MovedOut DATE, UnitId INTEGER, "
    "USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX PersonName ON Tenant (TenantName) COMPRESS FULL",
    "CREATE NOCASE INDEX PropertyId ON Tenant (PropertyId, TenantName) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortAsc ON Tenant (TempSort) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortDsc ON Tenant (TempSort DESC) COMPRESS FULL",

    "CREATE TABLE RentRate (RentRateId AUTOINC NOT NULL, TenantId INTEGER NOT NULL, FromDate DATE NOT NULL, "
    "Rent MONEY NOT NULL, RentReview DATE, Notes MEMO, RentPeriod INTEGER NOT NULL DEFAULT 1, UntilDate "
    "DATE, "
    "PRIMARY KEY (RentRateId) USER MAJOR VERSION 1)",
    "CREATE UNIQUE INDEX ByTenant ON RentRate (TenantId, FromDate)",

    "CREATE TABLE Income (IsDeleted BOOLEAN NOT NULL, Payment BOOLEAN NOT NULL, PropertyId INTEGER NOT NULL, "
    "TenantId INTEGER NOT NULL, AmountDue MONEY, AmountPaid MONEY, IncomeId AUTOINC, IncomeDate DATE NOT "
    "NULL, "
    "ForPeriod DATE NOT NULL, Notes MEMO, Reference VARCHAR(30), TempSort VARCHAR(20), "
    "CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), CustomNumber1 FLOAT, Category VARCHAR(30), "
    "RelatedIncomeId INTEGER, LateFeeFor INTEGER, LateFeeBase MONEY, CustomString3 VARCHAR(50), "
    "CustomNumber2 FLOAT, CustomNumber3 FLOAT, CustomDate1 DATE, CategoryId INTEGER, RecurID INTEGER, "
    "BankAccountId INTEGER, \"Description\" MEMO, PartialPayment MONEY, Status INTEGER, "
    "PRIMARY KEY (IncomeId) USER MAJOR VERSION 1 USER MINOR VERSION 3)",
    "CREATE INDEX \"By Tenant\" ON Income (TenantId, IncomeDate, IncomeId)",
    "CREATE INDEX \"By Date\" ON Income (IncomeDate, TenantId, IncomeId)",
    "CREATE NOCASE INDEX TempSortAsc ON Income (TempSort) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortDsc ON Income (TempSort DESC) COMPRESS FULL",
    "CREATE INDEX \"By Category\" ON Income (Category)",

    "CREATE TABLE Expense (ExpenseId AUTOINC, PropertyId INTEGER NOT NULL, Category VARCHAR(30), "
    "IsDeleted BOOLEAN NOT NULL, CategoryId INTEGER, \"Description\" VARCHAR(200) NOT NULL, "
    "Payee VARCHAR(100) NOT NULL, ExpenseAmount MONEY NOT NULL, ExpenseDate DATE, Reference VARCHAR(50), "
    "Notes MEMO, TempSort VARCHAR(20), CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), "
    "CustomString3 VARCHAR(50), CustomNumber1 FLOAT, CustomNumber2 FLOAT, CustomNumber3 FLOAT, "
    "CustomDate1 DATE, RecurID INTEGER, BankAccountId INTEGER, TempString VARCHAR(10), "
    "PRIMARY KEY (ExpenseId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX Category ON Expense (Category) COMPRESS FULL",
    "CREATE NOCASE INDEX Description ON Expense (Description) COMPRESS FULL",
    "CREATE NOCASE INDEX Payee ON Expense (Payee) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortAsc ON Expense (TempSort) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortDsc ON Expense (TempSort DESC) COMPRESS FULL",

    "CREATE TABLE Recurring (RecurID AUTOINC, PropertyId INTEGER NOT NULL, TenantId INTEGER NOT NULL, "
    "ParentType INTEGER NOT NULL, CategoryId INTEGER NOT NULL, Active BOOLEAN NOT NULL, "
    "StartTime TIMESTAMP NOT NULL, MarkPaid BOOLEAN, Recurrency MEMO NOT NULL, Reference VARCHAR(30), "
    "Notes MEMO, Amount MONEY NOT NULL, MinTime TIMESTAMP, MaxTime TIMESTAMP, NextDue TIMESTAMP, "
    "\"Description\" VARCHAR(200), Payee VARCHAR(100), BankAccountId VARCHAR(10), USER MAJOR VERSION 1)",

    "CREATE TABLE Event (EventId AUTOINC NOT NULL, EventType INTEGER NOT NULL DEFAULT 0, "
    "TypeForeignKey INTEGER, PlannerKey VARCHAR(40) NOT NULL, PropertyId INTEGER, TenantId INTEGER, "
    "Subject VARCHAR(50), Notes MEMO, StartTime TIMESTAMP, EndTime TIMESTAMP, Recurrency MEMO, "
    "MinTime TIMESTAMP, MaxTime TIMESTAMP, IsDeleted BOOLEAN NOT NULL, AlarmDelta INTEGER, "
    "AlarmDue TIMESTAMP, PRIMARY KEY (EventId) USER MAJOR VERSION 1)",
    "CREATE INDEX StartTime ON Event (StartTime)",
    "CREATE UNIQUE INDEX PlannerKey ON Event (PlannerKey) COMPRESS FULL",
    "CREATE INDEX EvnetType ON Event (EventType)",

    "CREATE TABLE Summary (SummaryId AUTOINC NOT NULL, ParentId INTEGER NOT NULL, ParentType INTEGER NOT "
    "NULL, "
    "SummaryType INTEGER NOT NULL, AmountExpected MONEY DEFAULT 0, AmountActual MONEY DEFAULT 0, "
    "PeriodFor TIMESTAMP, PRIMARY KEY (SummaryId) USER MAJOR VERSION 1)",
    "CREATE UNIQUE INDEX ByParentAndType ON Summary (ParentId, ParentType, SummaryType)",

    "CREATE TABLE Owner (OwnerId AUTOINC, OwnerName VARCHAR(100) NOT NULL, Address MEMO, "
    "HomePhone VARCHAR(20), MobilePhone VARCHAR(20), WorkPhone VARCHAR(20), Active BOOLEAN, "
    "PRIMARY KEY (OwnerId) DESCRIPTION 'OwnerId' USER MAJOR VERSION 1)",

    "CREATE TABLE Contact (ContactId AUTOINC NOT NULL, TenantId INTEGER NOT NULL DEFAULT 0, "
    "PropertyId INTEGER NOT NULL DEFAULT 0, Category VARCHAR(20), LastName VARCHAR(50), "
    "FirstName VARCHAR(50), Title VARCHAR(10), Company VARCHAR(50), IndexName VARCHAR(50) NOT NULL, "
    "IsDeleted BOOLEAN NOT NULL, Email VARCHAR(150), MobilePhone VARCHAR(20), HomePhone VARCHAR(20), "
    "WorkPhone VARCHAR(20), ContactAddress MEMO, Notes MEMO, Active BOOLEAN, DOB DATE, "
    "CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), CustomString3 VARCHAR(50), "
    "CustomNumber1 FLOAT, CustomNumber2 FLOAT, CustomNumber3 FLOAT, CustomDate1 VARCHAR(10), "
    "CategoryId INTEGER, PRIMARY KEY (ContactId) USER MAJOR VERSION 1 USER MINOR VERSION 1)",
    "CREATE NOCASE INDEX PropertyId ON Contact (PropertyId, IndexName) COMPRESS FULL",
    "CREATE NOCASE INDEX TenantId ON Contact (TenantId, IndexName) COMPRESS FULL",
    "CREATE NOCASE INDEX Indexed ON Contact (IndexName) COMPRESS FULL",

    "CREATE TABLE Inspection (InspectionId AUTOINC, PropertyId INTEGER NOT NULL, Unit VARCHAR(50), "
    "TenantId INTEGER NOT NULL, InspectionDate DATE NOT NULL, Condition MEMO, GeneralNotes MEMO, "
    "InspectedBy VARCHAR(100), IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, TempSort VARCHAR(20), "
    "CheckOut BOOLEAN, CustomNumber1 FLOAT, CustomNumber2 FLOAT, CustomNumber3 FLOAT, "
    "CustomString1 VARCHAR(50), CustomString2 VARCHAR(50), CustomString3 VARCHAR(50), CustomDate1 DATE, "
    "PRIMARY KEY (InspectionId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX TempSortAsc ON Inspection (TempSort) COMPRESS FULL",
    "CREATE NOCASE INDEX TempSortDsc ON Inspection (TempSort DESC) COMPRESS FULL",

    "CREATE TABLE InspectionCategory (InspectionCategoryId AUTOINC, InspectionId INTEGER NOT NULL, "
    "MasterCategoryId INTEGER NOT NULL DEFAULT -1, CategoryName VARCHAR(50) NOT NULL, CategoryNotes MEMO, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY (InspectionCategoryId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX Category ON InspectionCategory (InspectionId, CategoryName)",

    "CREATE TABLE InspectionCheckItem (InspectionCheckItemId AUTOINC, InspectionCategoryId INTEGER NOT NULL, "
    "ItemName VARCHAR(50) NOT NULL, Condition INTEGER, ConditionNotes MEMO, OwnerNotes MEMO, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY (InspectionCheckItemId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX ByCategory ON InspectionCheckItem (InspectionCategoryId, ItemName)",

    "CREATE TABLE InspectionPhotograph (InspectionPhotoId AUTOINC, InspectionId INTEGER NOT NULL, "
    "InspectionCategoryId INTEGER NOT NULL DEFAULT -1, Photo BLOB, Thumbnail BLOB, Caption MEMO, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, ShowInReport BOOLEAN NOT NULL DEFAULT TRUE, "
    "PRIMARY KEY (InspectionPhotoId) USER MAJOR VERSION 1)",
    "CREATE INDEX ByCategory ON InspectionPhotograph (InspectionCategoryId)",

    "CREATE TABLE Asset (AssetId AUTOINC, PropertyId INTEGER NOT NULL, AssetName VARCHAR(30) NOT NULL, "
    "Details VARCHAR(40), PiCategoryId INTEGER NOT NULL, DatePurchased DATE, PurchasePrice MONEY, Notes "
    "MEMO, "
    "Depreciable BOOLEAN NOT NULL DEFAULT FALSE, IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, "
    "PRIMARY KEY (AssetId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX ByPropertyAndAsset ON Asset (PropertyId, AssetName)",

    "CREATE TABLE Dimension (DimensionId AUTOINC, PropertyId INTEGER NOT NULL, AssetName VARCHAR(30) NOT "
    "NULL, "
    "Dimensions VARCHAR(40), PiCategoryId INTEGER NOT NULL, Notes MEMO, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY (DimensionId) USER MAJOR VERSION 1)",
    "CREATE INDEX PropertyAndName ON Dimension (PropertyId, AssetName)",

    "CREATE TABLE PropertyItemCategory (CategoryName VARCHAR(30) NOT NULL, PiCategoryId AUTOINC, "
    "MasterCategoryId INTEGER, CategoryType INTEGER, PropertyId INTEGER NOT NULL, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, NOCASE PRIMARY KEY (CategoryName, PiCategoryId) "
    "USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX CategoryName ON PropertyItemCategory (CategoryName)",

    "CREATE TABLE Photos (PhotoId AUTOINC NOT NULL, ParentType INTEGER NOT NULL, ParentId INTEGER NOT NULL, "
    "Photo BLOB, Caption MEMO, Thumbnail BLOB, PRIMARY KEY (PhotoId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX Parent ON Photos (ParentType, ParentId)",

    "CREATE TABLE Logs (LogId AUTOINC NOT NULL, ParentType INTEGER NOT NULL, ParentId INTEGER NOT NULL, "
    "LogTime TIMESTAMP NOT NULL, \"Log\" MEMO, Category VARCHAR(30), PRIMARY KEY (LogId) USER MAJOR VERSION "
    "1)",
    "CREATE NOCASE INDEX Parent ON Logs (ParentType, ParentId, LogTime)",

    "CREATE TABLE ProRataExpenses (PrExpenseId AUTOINC NOT NULL, ProRataId INTEGER NOT NULL, "
    "Name VARCHAR(30) NOT NULL, Expected MONEY NOT NULL DEFAULT 0, Actual MONEY DEFAULT 0, "
    "PRIMARY KEY (PrExpenseId) USER MAJOR VERSION 1)",
    "CREATE NOCASE INDEX ByName ON ProRataExpenses (Name)",
    "CREATE INDEX ByPrId ON ProRataExpenses (ProRataId)",

    // ---- lookup tables ----
    "CREATE TABLE TypeCodeDescription (TcdId AUTOINC, Type VARCHAR(5) NOT NULL, Code INTEGER NOT NULL, "
    "\"Description\" VARCHAR(30) NOT NULL, Further VARCHAR(10), FurtherFloat FLOAT DEFAULT 0, "
    "PRIMARY KEY (TcdId) USER MAJOR VERSION 1 LAST AUTOINC 290)",
    "CREATE UNIQUE NOCASE INDEX TypeCode ON TypeCodeDescription (Type, Code)",
    "CREATE NOCASE INDEX TypeDescription ON TypeCodeDescription (Type, Description) COMPRESS FULL",

    "CREATE TABLE PartialPayments (PartialId AUTOINC NOT NULL, IncomeDueId INTEGER NOT NULL, "
    "IncomePaidId INTEGER NOT NULL, PartialPayment MONEY NOT NULL, IsDeleted BOOLEAN NOT NULL, "
    "Updates INTEGER NOT NULL DEFAULT 1, USER MAJOR VERSION 1)",
    "CREATE INDEX ByIncomeDue ON PartialPayments (IncomeDueId)",
    "CREATE INDEX ByIncomePaid ON PartialPayments (IncomePaidId)",

    "CREATE TABLE BankItems (ItemId AUTOINC NOT NULL, BankAccountId INTEGER NOT NULL, Payee VARCHAR(100), "
    "Payment MONEY, Deposit MONEY, Reference VARCHAR(50), ItemDate DATE NOT NULL, "
    "IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, \"Description\" MEMO, USER MAJOR VERSION 1 LAST AUTOINC 4)",

    "CREATE TABLE CustomFees (FeeId AUTOINC NOT NULL, PropertyId INTEGER NOT NULL, FeeName VARCHAR(20) NOT "
    "NULL, "
    "Fee MONEY NOT NULL, CategoryId INTEGER, USER MAJOR VERSION 1 LAST AUTOINC 3)",
    "CREATE NOCASE INDEX PropertyAndName ON CustomFees (PropertyId, FeeName)",

    "CREATE TABLE LateFees (PropertyId INTEGER NOT NULL, FeeType1 INTEGER, FeeAmount1 FLOAT, FeeDays1 "
    "INTEGER, "
    "FeeType2 INTEGER, FeeAmount2 FLOAT, FeeDays2 INTEGER, FeeType3 INTEGER, FeeAmount3 FLOAT, "
    "FeeDays3 INTEGER, PRIMARY KEY (PropertyId) USER MAJOR VERSION 1)",

    "CREATE TABLE ProRataGroups (ProRataId AUTOINC NOT NULL, Name VARCHAR(10) NOT NULL, "
    "Invoice VARCHAR(30) NOT NULL, USER MAJOR VERSION 1 LAST AUTOINC 2)",

    "CREATE TABLE MasterCategory (MasterCategoryId AUTOINC, CategoryType INTEGER NOT NULL DEFAULT 0, "
    "CategoryName VARCHAR(35) NOT NULL, IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, "
    "ChecklistCategory INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (MasterCategoryId) "
    "USER MAJOR VERSION 1 LAST AUTOINC 47)",
    "CREATE NOCASE INDEX ByName ON MasterCategory (CategoryName)",

    "CREATE TABLE MasterCheckItem (CheckItemId AUTOINC, CheckListCategory INTEGER NOT NULL DEFAULT 0, "
    "ItemName VARCHAR(50) NOT NULL, IsDeleted BOOLEAN NOT NULL DEFAULT FALSE, PRIMARY KEY (CheckItemId) "
    "USER MAJOR VERSION 1 LAST AUTOINC 78)",
    "CREATE NOCASE INDEX CategoryAndName ON MasterCheckItem (CheckListCategory, ItemName)",

    "CREATE TABLE MasterAsset (AssetId AUTOINC, AssetName VARCHAR(30) NOT NULL, "
    "MasterCategoryId INTEGER NOT NULL, Depreciable BOOLEAN DEFAULT FALSE, IsDeleted BOOLEAN DEFAULT FALSE, "
    "PRIMARY KEY (AssetId) USER MAJOR VERSION 1 LAST AUTOINC 8)",
    "CREATE UNIQUE INDEX CategoryAndname ON MasterAsset (MasterCategoryId, AssetName)",

    "CREATE TABLE Units (UnitId AUTOINC, PropertyId INTEGER NOT NULL, Name VARCHAR(20) NOT NULL, "
    "\"Description\" VARCHAR(100), Rent MONEY, RentPeriod INTEGER, NOCASE PRIMARY KEY (UnitId) "
    "USER MAJOR VERSION 1)",
    "CREATE UNIQUE NOCASE INDEX ByProperty ON Units (PropertyId, Name)",
    "CREATE NOCASE INDEX ByName ON Units (Name)",
};

// A small landlord's books, worked out by hand so that each query's rows can be too.
//
// Properties: 0 the reserved "<Not Property Related>"; 1 Harbour View (area 60, pro-rata group 1,
// bank account 0, owner 1); 2 Elm Court (area 40, group 1, account -1 "(None)", no owner);
// 3 Old Mill (deleted, area 30, group 1, account 0).
// Tenants: 0 the reserved "<Not Tenant Related>"; 1 Ann Lee (property 1, unit A, monthly 1000
// from 2024-01-01, next due 2024-03-01, account -2 "(From Property)"); 2 Bob Kay (property 1, unit
// B, weekly 200 from 2024-01-15, next due 2024-02-05, tenancy ends 2024-06-30, account 0); 3 Cy
// Moor (property 2, no unit, monthly 800, no rent start, tenancy ended 2023-12-31, inactive,
// account -2); 4 Dee Old (property 3, deleted, inactive); 5 Eve Park (property 2, new: monthly 900
// from 2024-02-15, two periods in advance, no rent rate, no income, no next due date yet).
// Rent rates: tenant 1 1000 from 2024-01-01 (review 2025-01-01) and 1100 from 2024-04-01 until
// 2025-03-31; tenant 2 200 weekly from 2024-01-15 until 2024-06-30.
// Income: tenant 1 charges 1 (Jan, 1000, fully allocated) and 2 (Feb, 1000, 400 allocated), a
// payment 3 of 1400 (account 0), a late fee 8 of 25 for charge 2, a deleted charge 9 of 50;
// tenant 2 weekly charges 4, 5, 6 of 200 and a payment 7 of 400 (no account yet) allocated to 4
// and 5; payment 10 of 50 interest of property 2 without a tenant (-1), cancelled (status 1).
// Partial payments: 1 (1 <- 3, 1000), 2 (2 <- 3, 400), 3 (4 <- 7, 200), 4 (5 <- 7, 200) and the
// deleted 5 (8 <- 3, 0).
// Expenses: 1 repairs of 120 (property 1, account 0), 2 insurance of 600 (property 1, no account,
// recurring item 1), 3 water of 80 (property 2, no category name), 4 roof repairs of 300 on Old
// Mill, 5 a deleted expense of 10 on property 1.
inline constexpr std::string_view DataLayerRows[] = {
    "INSERT INTO Property (PropertyId, PropertyName, Address, IsDeleted, CurrentTenantId) "
    "VALUES (0, '<Not Property Related>', NULL, FALSE, 0)",
    "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, NoUnits, CurrentTenantId, Value, Area, "
    "ProRataId, "
    "BankAccountId, OwnerId) VALUES (1, 'Harbour View', FALSE, 2, 1, 350000, 60, 1, 0, 1)",
    "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, NoUnits, CurrentTenantId, Value, Area, "
    "ProRataId, "
    "BankAccountId) VALUES (2, 'Elm Court', FALSE, 1, 3, 200000, 40, 1, -1)",
    "INSERT INTO Property (PropertyId, PropertyName, IsDeleted, NoUnits, Area, ProRataId, BankAccountId, "
    "OwnerId) "
    "VALUES (3, 'Old Mill', TRUE, 1, 30, 1, 0, 1)",

    "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, CurrentRent, "
    "RentPeriod, "
    "AdvancePayments, Active) VALUES (0, 0, '0', FALSE, '<Not Tenant Related>', '2000-01-01', 0, 1, 1, TRUE)",
    "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, Email, TenancyStart, Deposit, "
    "CurrentRent, RentPeriod, RentStartDate, NextRentDue, AdvancePayments, LastName, FirstName, Active, "
    "BankAccountId, UnitId) VALUES (1, 1, 'A', FALSE, 'Ann Lee', 'ann@example.org', '2024-01-01', 2000, "
    "1000, -1, "
    "'2024-01-01', '2024-03-01', 1, 'Lee', 'Ann', TRUE, -2, 1)",
    "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, TenancyEnd, "
    "CurrentRent, "
    "RentPeriod, RentStartDate, NextRentDue, AdvancePayments, Active, BankAccountId, UnitId) VALUES (2, 1, "
    "'B', "
    "FALSE, 'Bob Kay', '2024-01-15', '2024-06-30', 200, 1, '2024-01-15', '2024-02-05', 1, TRUE, 0, 2)",
    "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, TenancyEnd, CurrentRent, "
    "RentPeriod, AdvancePayments, Active, BankAccountId, UnitId) VALUES (3, 2, FALSE, 'Cy Moor', "
    "'2023-06-01', "
    "'2023-12-31', 800, -1, 1, FALSE, -2, 3)",
    "INSERT INTO Tenant (TenantId, PropertyId, Unit, IsDeleted, TenantName, TenancyStart, CurrentRent, "
    "RentPeriod, "
    "RentStartDate, AdvancePayments, Active, BankAccountId) VALUES (4, 3, '1', TRUE, 'Dee Old', "
    "'2022-01-01', "
    "500, -1, '2022-01-01', 1, FALSE, -2)",

    "INSERT INTO Tenant (TenantId, PropertyId, IsDeleted, TenantName, TenancyStart, CurrentRent, RentPeriod, "
    "RentStartDate, AdvancePayments, Active, BankAccountId, UnitId) VALUES (5, 2, FALSE, 'Eve Park', "
    "'2024-02-15', "
    "900, -1, '2024-02-15', 2, TRUE, -2, 3)",

    "INSERT INTO RentRate (RentRateId, TenantId, FromDate, Rent, RentReview, RentPeriod) "
    "VALUES (1, 1, '2024-01-01', 1000, '2025-01-01', -1)",
    "INSERT INTO RentRate (RentRateId, TenantId, FromDate, Rent, RentPeriod, UntilDate) "
    "VALUES (2, 1, '2024-04-01', 1100, -1, '2025-03-31')",
    "INSERT INTO RentRate (RentRateId, TenantId, FromDate, Rent, RentPeriod, UntilDate) "
    "VALUES (3, 2, '2024-01-15', 200, 1, '2024-06-30')",

    // Income: IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, ForPeriod,
    // Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor,
    // LateFeeBase.
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (1, 1, 1, FALSE, 1000, NULL, '2024-01-01', '2024-01-01', 'Rent Due', 'Rent', 6, FALSE, 1000, "
    "NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (2, 1, 1, FALSE, 1000, NULL, '2024-02-01', '2024-02-01', 'Rent Due', 'Rent', 6, FALSE, 400, "
    "NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (3, 1, 1, TRUE, NULL, 1400, '2024-02-03', '2024-02-01', 'Cheque 7', 'Rent', 6, FALSE, 1400, 0, "
    "0, "
    "NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (4, 1, 2, FALSE, 200, NULL, '2024-01-15', '2024-01-15', 'Rent Due', 'Rent', 6, FALSE, 200, NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (5, 1, 2, FALSE, 200, NULL, '2024-01-22', '2024-01-22', 'Rent Due', 'Rent', 6, FALSE, 200, NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (6, 1, 2, FALSE, 200, NULL, '2024-01-29', '2024-01-29', 'Rent Due', 'Rent', 6, FALSE, NULL, "
    "NULL, "
    "NULL, NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (7, 1, 2, TRUE, NULL, 400, '2024-01-25', '2024-01-22', 'Cash', 'Rent', 6, FALSE, 400, NULL, 0, "
    "NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (8, 1, 1, FALSE, 25, NULL, '2024-02-10', '2024-02-01', 'Late fee', 'Late fees', 1, FALSE, NULL, "
    "NULL, "
    "NULL, 2, 600)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (9, 1, 1, FALSE, 50, NULL, '2024-02-15', '2024-02-15', 'Keys', 'Other', 0, TRUE, NULL, NULL, "
    "NULL, "
    "NULL, NULL)",
    "INSERT INTO Income (IncomeId, PropertyId, TenantId, Payment, AmountDue, AmountPaid, IncomeDate, "
    "ForPeriod, "
    "Reference, Category, CategoryId, IsDeleted, PartialPayment, BankAccountId, Status, LateFeeFor, "
    "LateFeeBase) "
    "VALUES (10, 2, -1, TRUE, NULL, 50, '2024-02-20', '2024-02-20', 'Bank', 'Interest', 2, FALSE, NULL, 0, "
    "1, "
    "NULL, NULL)",

    "INSERT INTO PartialPayments (PartialId, IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) "
    "VALUES (1, 1, 3, 1000, FALSE, 1)",
    "INSERT INTO PartialPayments (PartialId, IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) "
    "VALUES (2, 2, 3, 400, FALSE, 1)",
    "INSERT INTO PartialPayments (PartialId, IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) "
    "VALUES (3, 4, 7, 200, FALSE, 1)",
    "INSERT INTO PartialPayments (PartialId, IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) "
    "VALUES (4, 5, 7, 200, FALSE, 1)",
    "INSERT INTO PartialPayments (PartialId, IncomeDueId, IncomePaidId, PartialPayment, IsDeleted, Updates) "
    "VALUES (5, 8, 3, 0, TRUE, 1)",

    // Expense: ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount,
    // ExpenseDate, Reference, IsDeleted, RecurID, BankAccountId.
    "INSERT INTO Expense (ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount, "
    "ExpenseDate, "
    "Reference, IsDeleted, RecurID, BankAccountId) VALUES (1, 1, 'Repairs', 21, 'Fix tap', 'Plumbco', 120, "
    "'2024-01-10', 'Inv 11', FALSE, NULL, 0)",
    "INSERT INTO Expense (ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount, "
    "ExpenseDate, "
    "Reference, IsDeleted, RecurID, BankAccountId) VALUES (2, 1, 'Insurance', 9, 'Building cover', "
    "'SafeIns', 600, "
    "'2024-02-01', NULL, FALSE, 1, NULL)",
    "INSERT INTO Expense (ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount, "
    "ExpenseDate, "
    "Reference, IsDeleted, RecurID, BankAccountId) VALUES (3, 2, NULL, 24, 'Water', 'City Water', 80, "
    "'2024-02-05', NULL, FALSE, NULL, NULL)",
    "INSERT INTO Expense (ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount, "
    "ExpenseDate, "
    "Reference, IsDeleted, RecurID, BankAccountId) VALUES (4, 3, 'Repairs', 21, 'Roof', 'Roofers', 300, "
    "'2023-11-01', NULL, FALSE, NULL, 0)",
    "INSERT INTO Expense (ExpenseId, PropertyId, Category, CategoryId, Description, Payee, ExpenseAmount, "
    "ExpenseDate, "
    "Reference, IsDeleted, RecurID, BankAccountId) VALUES (5, 1, 'Other', 0, 'Old', 'Shop', 10, "
    "'2024-01-05', NULL, TRUE, NULL, 0)",

    // Recurring: 1 the monthly insurance expense of property 1; 2 the weekly rent of tenant 2; 3 an
    // active item of the inactive tenant 3.
    "INSERT INTO Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
    "MarkPaid, "
    "Recurrency, Amount, MinTime, MaxTime, NextDue, Description, Payee) VALUES (1, 1, 0, 3, 9, TRUE, "
    "'2024-02-01 00:00:00', FALSE, 'RRULE:FREQ=MONTHLY;INTERVAL=1', 600, NULL, '2024-12-31 00:00:00', "
    "'2024-03-01 00:00:00', 'Building cover', 'SafeIns')",
    "INSERT INTO Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
    "MarkPaid, "
    "Recurrency, Amount, MinTime, MaxTime, NextDue, Description, Payee) VALUES (2, 1, 2, 2, 6, TRUE, "
    "'2024-01-15 00:00:00', FALSE, 'RRULE:FREQ=WEEKLY;INTERVAL=1', 200, NULL, '2024-06-30 00:00:00', "
    "'2024-02-05 00:00:00', 'Rent', NULL)",
    "INSERT INTO Recurring (RecurID, PropertyId, TenantId, ParentType, CategoryId, Active, StartTime, "
    "MarkPaid, "
    "Recurrency, Amount, MinTime, MaxTime, NextDue, Description, Payee) VALUES (3, 2, 3, 2, 6, TRUE, "
    "'2023-06-01 00:00:00', FALSE, 'RRULE:FREQ=MONTHLY;INTERVAL=1', 800, NULL, '2023-12-31 00:00:00', "
    "'2023-12-01 00:00:00', 'Rent', NULL)",

    // Events: 1 a gas check with an alarm; 2 a rent due event of tenant 1; 3 a deleted event; 4 an
    // event of the reserved tenant and property.
    "INSERT INTO Event (EventId, EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, "
    "IsDeleted, AlarmDelta, AlarmDue) VALUES (1, 0, '1', 1, 1, 'Gas check', '2024-03-01 09:00:00', "
    "'2024-03-01 10:00:00', FALSE, 1440, '2024-02-29 09:00:00')",
    "INSERT INTO Event (EventId, EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, "
    "IsDeleted, AlarmDelta, AlarmDue) VALUES (2, 1, 'R1', 1, 1, 'Rent due for Ann Lee', '2024-03-01 "
    "00:00:00', "
    "'2024-03-01 00:00:00', FALSE, 0, '2024-03-01 00:00:00')",
    "INSERT INTO Event (EventId, EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, "
    "IsDeleted, AlarmDelta, AlarmDue) VALUES (3, 0, '3', 1, 2, 'Old visit', '2024-02-01 09:00:00', "
    "'2024-02-01 10:00:00', TRUE, 60, '2024-02-01 08:00:00')",
    "INSERT INTO Event (EventId, EventType, PlannerKey, PropertyId, TenantId, Subject, StartTime, EndTime, "
    "IsDeleted, AlarmDelta, AlarmDue) VALUES (4, 0, '4', 0, 0, 'Tax return', '2024-02-28 09:00:00', "
    "'2024-02-28 10:00:00', FALSE, 60, '2024-02-28 08:00:00')",

    // Lookup rows: the defaults the queries read, and the program's own from 291 on.
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (1, '0', -1, 'Master Category List', NULL, 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (9, 'RENTP', 1, 'Weekly', NULL, 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (10, 'RENTP', -1, 'Monthly', NULL, 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (12, 'RENTP', 2, '2 weekly', NULL, 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (64, 'CTGY2', 2, 'Interest', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (65, 'CTGY2', 1, 'Late fees', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (67, 'CTGY2', 0, 'Other', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (68, 'CTGY2', 6, 'Rent', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (78, 'CTGY3', 9, 'Insurance', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (90, 'CTGY3', 21, 'Repairs', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (93, 'CTGY3', 24, 'Utilities', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (97, 'CTGY3', 0, 'Other (Deductible)', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (281, 'BANKA', 0, 'Default', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (282, 'BANKA', -1, '(None)', 'True', 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (286, 'BANKA', -2, '(From Property)', NULL, 0)",
    "INSERT INTO TypeCodeDescription (TcdId, Type, Code, Description, Further, FurtherFloat) "
    "VALUES (287, 'BANKA', -3, '(From Tenant)', NULL, 0)",
    "INSERT INTO TypeCodeDescription (Type, Code, Description, Further) VALUES ('BANKA', 1, 'Savings', "
    "'True')",
    "INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('PAYEE', 0, 'Plumbco')",
    "INSERT INTO TypeCodeDescription (Type, Code, Description) VALUES ('PAYEE', 1, 'City Water')",

    "INSERT INTO BankItems (ItemId, BankAccountId, Payee, Payment, Deposit, Reference, ItemDate, IsDeleted) "
    "VALUES (1, 0, 'Opening balance', NULL, 5000, 'None', '2024-01-01', FALSE)",
    "INSERT INTO BankItems (ItemId, BankAccountId, Payee, Payment, Deposit, Reference, ItemDate, IsDeleted) "
    "VALUES (2, 1, 'Opening balance', NULL, 2000, 'None', '2024-01-01', FALSE)",
    "INSERT INTO BankItems (ItemId, BankAccountId, Payee, Payment, Deposit, Reference, ItemDate, IsDeleted) "
    "VALUES (3, 0, 'Plumbco', 45, NULL, 'aa', '2024-01-12', FALSE)",
    "INSERT INTO BankItems (ItemId, BankAccountId, Payee, Payment, Deposit, Reference, ItemDate, IsDeleted) "
    "VALUES (4, 0, 'Shop', 10, NULL, NULL, '2024-01-20', TRUE)",

    "INSERT INTO CustomFees (FeeId, PropertyId, FeeName, Fee, CategoryId) VALUES (1, 0, 'Insufficient "
    "funds', 25, 0)",
    "INSERT INTO CustomFees (FeeId, PropertyId, FeeName, Fee, CategoryId) VALUES (2, 0, 'Credit check', 45, "
    "0)",
    "INSERT INTO CustomFees (PropertyId, FeeName, Fee, CategoryId) VALUES (1, 'Key cut', 15, 0)",

    "INSERT INTO LateFees VALUES (0, 1, 25, 1, 2, 5, 2, 0, 5, 25)",
    "INSERT INTO LateFees VALUES (1, 1, 10, 3, 0, 0, 0, 0, 0, 0)",

    "INSERT INTO ProRataGroups (ProRataId, Name, Invoice) VALUES (1, 'Default', 'Pro Rata')",
    "INSERT INTO ProRataExpenses (PrExpenseId, ProRataId, Name, Expected, Actual) VALUES (1, 1, 'Cleaning', "
    "300, 250)",
    "INSERT INTO ProRataExpenses (PrExpenseId, ProRataId, Name, Expected, Actual) VALUES (2, 1, 'Lighting', "
    "100, 120)",

    "INSERT INTO Owner (OwnerId, OwnerName, Active) VALUES (1, 'Pat Owner', TRUE)",

    "INSERT INTO Units (UnitId, PropertyId, Name, Description, Rent, RentPeriod) VALUES (1, 1, 'A', 'Flat "
    "A', 1000, -1)",
    "INSERT INTO Units (UnitId, PropertyId, Name, Description, Rent, RentPeriod) VALUES (2, 1, 'B', 'Flat "
    "B', 200, 1)",
    "INSERT INTO Units (UnitId, PropertyId, Name, Description, Rent, RentPeriod) VALUES (3, 2, '-', '-', "
    "800, -1)",

    "INSERT INTO Contact (ContactId, TenantId, PropertyId, Category, Company, IndexName, IsDeleted, Email, "
    "CategoryId) "
    "VALUES (1, 0, 1, 'Maintenance', 'Plumbco', 'Plumbco', FALSE, 'jobs@example.org', 1)",
    "INSERT INTO Contact (ContactId, TenantId, PropertyId, Category, LastName, FirstName, IndexName, "
    "IsDeleted, "
    "CategoryId) VALUES (2, 2, 1, 'Referee', 'Kay', 'Sue', 'Kay, Sue', TRUE, 4)",

    "INSERT INTO Inspection (InspectionId, PropertyId, Unit, TenantId, InspectionDate, InspectedBy, "
    "IsDeleted) "
    "VALUES (1, 1, 'A', 1, '2024-01-05', 'Pat', FALSE)",
    "INSERT INTO Inspection (InspectionId, PropertyId, Unit, TenantId, InspectionDate, InspectedBy, "
    "IsDeleted) "
    "VALUES (2, 1, 'A', 1, '2024-02-20', 'Pat', FALSE)",

    "INSERT INTO Logs (LogId, ParentType, ParentId, LogTime, \"Log\", Category) "
    "VALUES (1, 1, 1, '2024-01-02 10:30:00', 'Keys handed over', 'Other')",
    "INSERT INTO Photos (PhotoId, ParentType, ParentId, Caption) VALUES (1, 0, 1, 'Front')",
};

// The data layer's texts as its query component passes them to the engine: statements split at
// ";" outside strings, names and comments, each ":name" turned into a "?" whose value is the
// named one, comments shortened to "/**/".
struct TNamedValue {
  // Written without the colon, as in "ItemId" for :ItemId. Upper and lower case do not matter when
  // it is looked up, and if a name is given twice the first one counts.
  std::string Name;
  // Carries its own data type, so the helpers below, such as Int or DateValue, decide what the
  // engine is handed.
  deziva::TParamValue Value;
};
using TNamedValues = std::vector<TNamedValue>;

// One statement ready to prepare, with the names that its question marks came from.
struct TDataLayerStatement {
  // The text without its closing semicolon. Strings and quoted names are kept character for
  // character.
  std::string Sql;
  // Entry n belongs to the n-th "?" in Sql. A name used twice in the text is listed twice, because
  // each placeholder needs a value of its own.
  std::vector<std::string> ParamNames;
};

// Decides where a parameter name ends: in ":StartE and" the blank stops it after StartE. Digits
// count, even as the first character, so a bare 12:30 would be read as 12 followed by a parameter
// called 30. Times therefore have to stand inside quotes.
inline bool IsParamNameChar(char c) {
  // A plain char may be negative for bytes above 127. Passing such a value to isalnum is
  // undefined, and the range test below would not hold for it.
  const unsigned char u = static_cast<unsigned char>(c);
  // Bytes 128 to 254 are accepted, so accented letters or the bytes of a multi-byte character stay
  // within a name.
  return std::isalnum(u) || c == '_' || c == '!' || c == '$' || c == '@' || (u >= 128 && u <= 254);
}

// Walks the text once, copying it to the current statement and acting on the few characters that
// matter outside quotes and comments. For example "update T set A = :V; select A from T" gives two
// statements: "update T set A = ?" with the names {V}, and " select A from T" with none. The
// leading blank of the second is kept.
inline std::vector<TDataLayerStatement> SplitDataLayerText(std::string_view text) {
  // Starts with one empty statement so that back() has something to refer to before the first
  // semicolon.
  std::vector<TDataLayerStatement> statements(1);
  // The one reading position, shared with the lambda below, which moves it past whatever it
  // copies.
  size_t i = 0;
  // Copies from the opening character to the closing one, both included. A doubled quote needs no
  // special case: 'O''Brien' is copied as two strings, 'O' and 'Brien', which side by side are the
  // same text again. If the closing character is missing, the rest of the text is copied.
  auto copyQuoted = [&](char close) {
    // Remembers where the opening character is and steps past it; otherwise it would be taken at
    // once for the closing one.
    const size_t start = i++;
    while (i < text.size() && text[i] != close) ++i;
    // Takes in the closing character, unless the text ended before one was found.
    if (i < text.size()) ++i;
    statements.back().Sql.append(text.substr(start, i - start));
  };
  // Each branch moves i forward by at least one character, which is what ends the loop. A new
  // branch has to do the same.
  while (i < text.size()) {
    const char c = text[i];
    // Quotes come before the tests for ":" and ";" so that these lose their meaning inside a
    // string. The sample value 'RRULE:FREQ=MONTHLY;INTERVAL=1' has both: read as plain text it
    // would yield a parameter FREQ and break the insert in two.
    if (c == '\'' || c == '"') {
      copyQuoted(c);
    } else if (c == '[') {
      // A bracketed name closes with a different character than it opens with, which is why the
      // lambda is told what to look for.
      copyQuoted(']');
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      // An unclosed comment takes the rest of the text with it.
      i = end == std::string_view::npos ? text.size() : end + 2;
      statements.back().Sql += "/**/";
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') statements.back().Sql += text[i++];
    } else if (c == ':' && i + 1 < text.size() && IsParamNameChar(text[i + 1])) {
      // Skips the colon. The branch was entered because a name character follows, so the name has
      // at least one character.
      const size_t start = ++i;
      while (i < text.size() && IsParamNameChar(text[i])) ++i;
      // The spelling is kept as written; differences of case are dealt with at lookup.
      statements.back().ParamNames.emplace_back(text.substr(start, i - start));
      // One "?" is written for each name pushed, which keeps the two in step.
      statements.back().Sql += '?';
    } else if (c == ';') {
      // The semicolon itself is dropped, and what follows goes to a new, still empty statement.
      // After a final semicolon that one stays blank and is removed at the end.
      ++i;
      statements.emplace_back();
    } else {
      // Also takes a ":" with no name after it, a single "/" or "-", and the line break that ends
      // a "--" comment. Copying that break matters: without it the comment would swallow the next
      // line of the statement.
      statements.back().Sql += c;
      ++i;
    }
  }
  // Removes blank parts, such as the one after a final semicolon. Run and Rows look at the last
  // statement, so a blank one there would hide the real one. A blank text leaves an empty list. A
  // part that holds just a comment is not blank and stays.
  std::erase_if(statements, [](const TDataLayerStatement& s) {
    return s.Sql.find_first_not_of(" \t\r\n") == std::string::npos;
  });
  return statements;
}

// Values of the engine's date and timestamp types from their literal texts.
template <typename T>
deziva::TParamValue StoredValue(uint8_t dataType, T stored) {
  // The value is put together by hand from its type code and raw bytes. The caller has to pair
  // them correctly: nothing here checks that T is the type the engine stores for dataType.
  deziva::TParamValue value;
  value.IsNull = false;
  value.DataType = dataType;
  // The length is that of T, so a change of the C++ type changes the number of bytes handed over.
  value.Bytes.resize(sizeof stored);
  // Copies the bytes in the machine's own order, without going through a pointer of another type.
  std::memcpy(value.Bytes.data(), &stored, sizeof stored);
  return value;
}

// For comparison with DATE columns, from text such as "2024-03-01". The type code and the
// converter belong together: the converter's return type decides how many bytes are stored.
inline deziva::TParamValue DateValue(std::string_view text) {
  return StoredValue(deziva::ftDate, deziva::EngineStrToDate(text));
}

// The counterpart for TIMESTAMP columns, such as StartTime of Event. It differs from DateValue in
// both the type code and the converter, and both must change together.
inline deziva::TParamValue TimeStampValue(std::string_view text) {
  return StoredValue(deziva::ftTimeStamp, deziva::EngineStrToDateTime(text));
}

inline deziva::TParamValue Int(int32_t value) {
  return deziva::TParamValue::Integer(value);
}
inline deziva::TParamValue Text(std::string_view value) {
  return deziva::TParamValue::String(value);
}
inline deziva::TParamValue Bool(bool value) {
  return deziva::TParamValue::Boolean(value);
}
// Amounts are passed as floating-point values and not as a money type, so the engine does any
// conversion needed against MONEY columns.
inline deziva::TParamValue Money(double value) {
  return deziva::TParamValue::Float(value);
}

// A folder in memory when the machine has one: the fixture's many small files then cost no disk
// syncs, which keeps each test fast. The tables are the same files either way.
inline std::string FixtureParentFolder() {
  // With an error code the directory test reports a missing path as false and does not throw, so
  // machines without this folder go on to the fallback.
  std::error_code error;
  // Being present is not enough: the folder must also be writable for the current user, or the
  // tables could not be created in it.
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  // The usual temporary folder of the system. This call has no error code and throws if that
  // folder does not exist.
  return std::filesystem::temp_directory_path().string();
}

// A query of the data layer with its parameters, the columns to show and the rows expected.
struct TQueryCase {
  // Points at text owned elsewhere, normally a literal, which has to outlive the case. It may hold
  // several statements; the rows compared are those of the last.
  const char* Text;
  // Needs an entry for each parameter name in the text. Entries that no statement mentions are
  // ignored.
  TNamedValues Values;
  // Left empty, it stands for the full set of columns in the order of the result.
  std::vector<std::string> Columns;
  // Compared in order and in full, so a query whose order is not fixed by its text could fail here
  // with the right rows.
  std::vector<std::string> Rows;
};

// A test on the fixture: every table in a fresh folder, the rows above in it.
class DataLayerTest : public testing::Test {
 protected:
  // The test framework makes a new fixture object for each test and calls this before the body.
  // What one test inserts or updates is therefore gone for the next, and tests can be run in any
  // order.
  void SetUp() override {
    // The tables come first, then the rows. The two arrays differ in length and so in type; viewed
    // as spans they can go through the same loop.
    for (std::span<const std::string_view> statements : {std::span<const std::string_view>(DataLayerSchema),
                                                         std::span<const std::string_view>(DataLayerRows)}) {
      // The statements take the same path as the queries under test, splitting included, so
      // semicolons in the sample data have to stand inside quotes.
      for (std::string_view sql : statements) {
        try {
          Run(sql);
        } catch (const std::exception& e) {
          // Names the statement that went wrong. FAIL also returns from SetUp, so the remaining
          // statements are skipped, and the framework does not run the body of a test whose setup
          // failed this way.
          FAIL() << sql << ": " << e.what();
        }
      }
    }
  }

  // Asks for the same named connection on each call, so that the statements of a test, and those
  // of its setup, work on one database.
  deziva::TDataDirectory& Database() { return FBase.Connection("main"); }

  // Runs every statement of the text with the named values bound; the rows each affected.
  std::vector<int32_t> RunEach(std::string_view text, const TNamedValues& values = {}) {
    // Gets one entry per statement in the order of the text; blank parts have none. Two updates
    // that change one and three rows give {1, 3}.
    std::vector<int32_t> affected;
    for (const TDataLayerStatement& part : SplitDataLayerText(text)) {
      // The reference points into the fixture and is replaced by the next pass, so the count is
      // read right away.
      deziva::TQueryStatement& statement = Execute(part, values);
      affected.push_back(statement.RowsAffected());
    }
    return affected;
  }

  // The rows the last statement affected.
  int32_t Run(std::string_view text, const TNamedValues& values = {}) {
    // Earlier statements of the text are executed too, but their counts are dropped. A test that
    // needs them calls RunEach.
    const std::vector<int32_t> affected = RunEach(text, values);
    // A text without statements counts as 0 rows; back() on an empty list would be undefined.
    return affected.empty() ? 0 : affected.back();
  }

  // A mismatch is recorded and the loop goes on, so one run shows each failing case. The query
  // text is printed with it, since all cases fail on the same source line.
  void Check(const std::vector<TQueryCase>& cases) {
    for (const TQueryCase& c : cases) EXPECT_EQ(Rows(c.Text, c.Values, c.Columns), c.Rows) << c.Text;
  }

  // The rows of the text's last statement (a query), each as its values joined by "|": NULL as
  // "NULL", booleans as True/False, dates as YYYY-MM-DD, numbers as the shortest text that reads
  // back the same.
  // With column names given, only those columns, in that order.
  std::vector<std::string> Rows(std::string_view text, const TNamedValues& values = {},
                                const std::vector<std::string>& columns = {}) {
    std::vector<std::string> rows;
    // Kept in a variable because the loop compares addresses with the last element; the list must
    // neither move nor be built twice.
    const std::vector<TDataLayerStatement> parts = SplitDataLayerText(text);
    // Has to be a reference. With a copy, the address test below would compare a local variable
    // with an element of the list, and no statement would count as the last.
    for (const TDataLayerStatement& part : parts) {
      // Earlier statements are run for their effect, for example an update whose outcome the final
      // query shows.
      deziva::TQueryStatement& statement = Execute(part, values);
      if (&part != &parts.back()) continue;
      // The result belongs to the statement, so its rows are read before anything else is
      // executed.
      deziva::TQueryResult* result = statement.Result();
      // A statement that is not a query fails the test here. The failure is recorded explicitly
      // because the empty list returned would otherwise equal an expected empty list.
      if (result == nullptr) {
        ADD_FAILURE() << "no result: " << part.Sql;
        break;
      }
      // Positions in the result of the columns to print, in print order. The column count itself,
      // one past the last valid position, marks a name that was not found.
      std::vector<size_t> shown;
      for (const std::string& name : columns) {
        // Takes the first column whose name matches, ignoring case. If a result has two columns of
        // the same name, the second cannot be picked by name.
        size_t c = 0;
        while (c < result->ColumnCount() && !SameName(result->ColumnName(c), name)) ++c;
        // Reported without stopping, so the rows are still built and the comparison shows what did
        // come back.
        if (c == result->ColumnCount()) ADD_FAILURE() << "no column " << name << " in " << part.Sql;
        // A missing name is pushed as well: its place prints as "?", and the values after it keep
        // their positions.
        shown.push_back(c);
      }
      // With no names given, the positions 0, 1, 2 and so on are filled in for the full width of
      // the result.
      if (columns.empty())
        for (size_t c = 0; c < result->ColumnCount(); ++c) shown.push_back(c);
      // First is false for a result without rows, so the body is not entered and the list stays
      // empty.
      for (bool found = result->First(); found; found = result->Next()) {
        std::string row;
        // The separator goes before each value but the first. Asking for Type, Code and
        // Description gives "BANKA|0|Default". The test against the column count keeps a missing
        // column from being read.
        for (size_t i = 0; i < shown.size(); ++i)
          row += (i ? "|" : "") +
                 (shown[i] < result->ColumnCount() ? tvscript::FormatValue(*result, shown[i]) : "?");
        rows.push_back(row);
      }
    }
    return rows;
  }

 private:
  // Declared before the database because members are set up in this order and taken down in
  // reverse: the folder exists when the database opens and outlives it. Do not swap the two.
  TTempDir FFolder{FixtureParentFolder()};
  // Opened on the folder's path, which is why the folder must already have been made.
  tvscript::TScriptDatabase FBase{FFolder.Path()};

  // Compares names without regard to case, so "tenantid" matches "TenantId". The lengths are
  // compared first; without that the comparison, which is given no end for b, could read beyond a
  // shorter b. The casts are needed since tolower must not be given a negative value.
  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  // Binds the values by name, then prepares and executes one statement. The reference returned is
  // good until the next call, which replaces the statement behind it.
  deziva::TQueryStatement& Execute(const TDataLayerStatement& part, const TNamedValues& values) {
    // Filled in the order of the placeholders, not in the order in which the caller listed the
    // values.
    std::vector<deziva::TParamValue> bound;
    for (const std::string& name : part.ParamNames) {
      // The search starts from the beginning for each name, so a value may serve several
      // placeholders and the order of the list is free.
      auto named = std::find_if(values.begin(), values.end(),
                                [&](const TNamedValue& v) { return SameName(v.Name, name); });
      // A forgotten value fails the test by name. Execution still goes on, with a null in its
      // place.
      if (named == values.end()) ADD_FAILURE() << "no value for :" << name << " in " << part.Sql;
      // One value is pushed per placeholder whether or not it was found, so those that follow do
      // not slip to the wrong "?". The end position must not be read, hence the second test.
      bound.push_back(named == values.end() ? deziva::TParamValue::Null() : named->Value);
    }
    // The new statement is made first and the old one is destroyed on assignment, together with
    // any result still pointed to. Callers must have finished with it.
    FLast = std::make_unique<deziva::TQueryStatement>(Database());
    // The text is prepared before the values go in, because they are matched to its question marks
    // by position.
    FLast->Prepare(part.Sql);
    FLast->Execute(bound);
    return *FLast;
  }

  // Owns the statement last executed, so that Execute can return a reference to it. As the last
  // member it is destroyed first, while the database it was made for still exists.
  std::unique_ptr<deziva::TQueryStatement> FLast;
};

}  // namespace data_layer
}  // namespace tvtest
