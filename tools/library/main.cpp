// velmora-library --root DIR COMMAND: the media library of a data root from the
// command line, through the same library code and statements as the My Media page.
//   rescan          scans Downloads/, brings MediaFiles in step and prints
//                   found=, added= and known= lines (progress on standard error)
//   list [TYPE]     the table's rows (all, or of a media type given by name or
//                   index 0 to 5), one a line, the columns in table order
//                   separated by "|"
//   show FILE-NAME  the details the properties dialog would show, key=value lines
// Control characters in the output are printed as blanks so one row stays one line.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_library.h"
#include "media/media_types.h"
#include "media/params.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

int Usage() {
  std::fprintf(stderr,
               "usage: velmora-library --root DIR rescan\n"
               "       velmora-library --root DIR list [TYPE]\n"
               "       velmora-library --root DIR show FILE-NAME\n");
  return kExitUsage;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
  }
  return line;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The media type index of a name ("Audio", any letter case) or a digit 0 to 5; -1 if none.
int MediaTypeOf(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + velmora::kMediaTypeCount)
    return text[0] - '0';
  for (int i = 0; i < velmora::kMediaTypeCount; ++i) {
    const std::string_view name = velmora::MediaTypeName(static_cast<velmora::MediaTypeIndex>(i));
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = (name[k] | 0x20) == (text[k] | 0x20);
    if (same) return i;
  }
  return -1;
}

int Rescan(velmora::TMediaLibrary& library) {
  // Short rescans print nothing; long ones a line every interval and at the end.
  auto last = std::chrono::steady_clock::now();
  bool printed = false;
  const velmora::TRescanResult result = library.Rescan(0, [&](std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kProgressInterval && !(printed && done == total)) return;
    last = now;
    printed = true;
    std::fprintf(stderr, "rescan: %zu of %zu\n", done, total);
  });
  Print("found=" + std::to_string(result.fileCount) + "\nadded=" + std::to_string(result.added) +
        "\nknown=" + std::to_string(result.known) + "\n");
  return kExitOk;
}

int List(velmora::TMediaLibrary& library, int mediaType) {
  std::string out;
  for (const velmora::TMediaLibrary::TRecord& record : library.ListRecords(mediaType)) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += '|';
      out += OneLine(record[i]);
    }
    out += '\n';
  }
  Print(out);
  return kExitOk;
}

int Show(velmora::TMediaLibrary& library, const std::string& fileName) {
  velmora::TParams details('=');
  if (!library.ReadMediaDetails(fileName, details)) {
    std::fprintf(stderr, "velmora-library: no single row for %s\n", OneLine(fileName).c_str());
    return kExitFailed;
  }
  std::string out;
  for (const std::string& line : details.Lines()) out += OneLine(line) + "\n";
  Print(out);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || args[0] != "--root" || args[1].empty()) return Usage();
  const std::string& command = args[2];
  velmora::TMediaLibrary library(args[1]);
  if (command == "rescan" && args.size() == 3) {
    if (!library.EnsureTable()) return kExitFailed;
    return Rescan(library);
  }
  if (command == "list" && args.size() <= 4) {
    const int mediaType = args.size() == 4 ? MediaTypeOf(args[3]) : 0;
    if (mediaType < 0) return Usage();
    if (!library.EnsureTable()) return kExitFailed;
    return List(library, mediaType);
  }
  if (command == "show" && args.size() == 4) {
    if (!library.EnsureTable()) return kExitFailed;
    return Show(library, args[3]);
  }
  return Usage();
}
