// Runs a built command-line tool with a shell-quoted argument text and returns
// its standard output and exit status (standard error is dropped).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace velmora::testing {

struct RunResult {
  std::string output;
  int status = -1;
};

inline RunResult RunTool(const std::string& tool, const std::string& arguments) {
  RunResult result;
  const std::string command = std::string(VELMORA_BIN_DIR) + "/" + tool + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velmora::testing
