// Generated sample texts for the PPMd benchmarks: prose, an SQL dump and a
// server log, the same bytes on every run (a fixed-seed generator of our own,
// so no library's distribution code changes them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::bench {

struct SampleText {
  std::string name;  // also the file name the corpus is written under
  std::string bytes;
};

std::vector<SampleText> MakeSampleTexts(std::size_t size);

}  // namespace velmora::bench
