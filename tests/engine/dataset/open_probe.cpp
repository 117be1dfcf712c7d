// Opens one table the way another process of the program would and reports
// what happened on standard output: "opened <record count>", or the error's
// message. Used by the exclusive-open tests. Usage: DIR TABLE EXCLUSIVE(0|1)
#include <cstdio>
#include <exception>
#include <string>

#include "engine/dataset/table.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: dataset_open_probe DIR TABLE EXCLUSIVE\n", stderr);
    return 2;
  }
  try {
    velmora::TVazuTable table;
    table.SetDatabaseName(argv[1]);
    table.SetTableName(argv[2]);
    table.SetExclusive(std::string(argv[3]) == "1");
    table.Open();
    std::printf("opened %d", static_cast<int>(table.RecordCount()));
  } catch (const std::exception& error) {
    std::fputs(error.what(), stdout);
  }
  return 0;
}
