#pragma once
// Database folders that many tests start from (the sample database, a new empty database) cost
// a good part of a second each to make, and ctest runs every test in a process of its own. So
// the first test process to need one makes it once into the build tree, under a file lock, and
// every test copies it. A folder is kept per test program build and per key the caller gives
// (the clock value it was made with): a relinked program or another clock makes it anew.

#include <functional>
#include <string>

namespace tvtest {

// Fills `target` (made when missing) with the files of the prepared folder `name`/`key`, made
// first by `make` into an empty folder when no finished one exists. `make` must leave no table
// open in the folder it is given.
void CopyPreparedFolder(const std::string& name, const std::string& key,
                        const std::function<void(const std::string& folder)>& make,
                        const std::string& target);

}  // namespace tvtest
