// The second process of the two-process property test: adds properties with two units each
// through the property dialog on the database folder it is given, as the other process does at
// the same time.
//
//   property_writer <database folder> <tag> <properties>
//
// It opens the database, writes "ready\n" to its standard output and waits for one byte on its
// standard input, so both processes start together. Property i is named "<tag> <i>", its units
// "<tag><i>a" and "<tag><i>b", entered in the units dialog while the property dialog is up. It
// writes the id of each property, one per line. Exit status 0 when every property was stored;
// 1 with the error on standard error otherwise.

#include <cstdio>
#include <exception>
#include <string>

#include "data/data_catalogue.h"
#include "data/flows/property_editor.h"
#include "tests/support/data/writer_module.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: property_writer <database folder> <tag> <properties>\n");
    return 2;
  }
  try {
    const std::string folder = argv[1];
    const std::string tag = argv[2];
    const int properties = std::stoi(argv[3]);

    tvtest::TWriterModule writer(folder);
    tvdata::TDataModuleData& module = writer.Module;
    writer.WaitForStart();

    std::string ids;
    for (int i = 0; i < properties; ++i) {
      const std::string name = tag + std::to_string(i);
      writer.Shell.Answer({.Call = "ShowRecordView",
                           .Fields = {{"PropertyName", tag + " " + std::to_string(i)}},
                           .During = [&] { module.PropertyEditor().EditUnits(); }});
      writer.Shell.Answer({.Call = "EditUnits", .During = [&] {
                             dezivadb::TDEZIVATable& units = module.TableByName("tblPropertyUnits_");
                             for (const char* suffix : {"a", "b"}) {
                               units.Append();
                               units.FieldByName("Name").SetAsString(name + suffix);
                               units.Post();
                             }
                           }});
      if (!module.PropertyEditor().EditProperty(-1))
        throw std::runtime_error("the property dialog was not confirmed");
      ids += std::to_string(module.PropertyEditor().LastPropertyId()) + "\n";
    }
    std::fputs(ids.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "property_writer: %s\n", error.what());
    return 1;
  }
}
