// velmora-analyze: runs the file analyzer on each file named on the command line and
// prints, per file, "# NAME", one "key=value" line per detail in list order and an
// empty line; a media reader error prints "error=MESSAGE" instead of the details.
// Control characters in names and values are printed as blanks so that one detail
// always stays one line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "media/file_analyzer.h"
#include "media/params.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
  }
  return line;
}

void PrintBlock(const std::string& fileName, const std::string& body) {
  std::string block = "# " + OneLine(fileName) + "\n" + body + "\n";
  std::fwrite(block.data(), 1, block.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: velmora-analyze FILE...\n"
                 "Prints the media details of each file as key=value lines.\n");
    return kExitUsage;
  }
  const velmora::TFileAnalyzer analyzer;
  velmora::TParams params('=');
  for (int i = 1; i < argc; ++i) {
    const std::string fileName = argv[i];
    std::string body;
    try {
      analyzer.Analyze(fileName, params);
      for (const std::string& line : params.Lines()) body += OneLine(line) + "\n";
    } catch (const std::exception& error) {
      body = "error=" + OneLine(error.what()) + "\n";
    }
    PrintBlock(fileName, body);
  }
  std::fflush(stdout);
  return kExitOk;
}
