#pragma once
// A landlord's portfolio on both engines: the Property, Tenant and Income tables of the data
// layer's schema (their fields and indexes), filled by a seeded generator (about 20 tenants a
// property, ten years of monthly charges and payments), and the statements the program runs on
// them. Each side runs in a child process of its own, so that its peak memory is its own; every
// query is timed on both sides in the same run (the minimum of several repetitions) and its rows
// and checksum are compared.

#include <cstdint>
#include <string>

namespace tvbench {

struct TPortfolioOptions {
  int32_t Tenants = 1000;
  // Repetitions of each read-only query in one load (the minimum is reported).
  int Repetitions = 3;
  // Loads (each side from empty); the load, the UPDATE and the DELETE report their minimum over them.
  int Runs = 1;
  int32_t TransactionRows = 1000;
  int32_t PointQueries = 1000;
  bool CpuClock = false;
  // -1 both sides, 0 the engine only, 1 SQLite only (to profile one side).
  int Only = -1;
  // The queries to run after the load, by their names' first word ("join", "point", ...; empty: all),
  // to profile one of them.
  std::string Queries;
};

// Prints one line per query with both sides' figures and their ratio; returns 0 when both sides
// gave the same rows and checksums, 1 otherwise (or when a side failed).
int RunPortfolio(const TPortfolioOptions& options);

}  // namespace tvbench
