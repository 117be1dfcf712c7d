#include "sample_texts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmora::bench {

namespace {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  // Index in [0, n) skewed towards the start, as word frequencies are.
  std::uint32_t Zipf(std::uint32_t n) {
    const double u = (Next() + 0.5) / 4294967296.0 * 65536.0;
    return static_cast<std::uint32_t>(std::pow(static_cast<double>(n), u / 65536.0 * 0.999)) - 1;
  }

 private:
  std::uint64_t state_;
};

std::vector<std::string> MakeWords(Rng& rng, std::size_t count) {
  static const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h",  "l",  "m",  "n",  "p",
                                        "r", "s", "t", "v", "w", "st", "tr", "ch", "th", "pl"};
  static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "io"};
  static const char* const kCodas[] = {"", "", "n", "r", "s", "t", "nd", "ng", "ll", "ck"};
  std::vector<std::string> words = {"the", "of",   "and", "a",  "to",  "in",   "is",
                                    "it",  "that", "was", "he", "for", "with", "as"};
  while (words.size() < count) {
    std::string w;
    const unsigned syllables = 1 + rng.Below(3);
    for (unsigned i = 0; i < syllables; ++i) {
      w += kOnsets[rng.Below(std::size(kOnsets))];
      w += kVowels[rng.Below(std::size(kVowels))];
      w += kCodas[rng.Below(std::size(kCodas))];
    }
    words.push_back(w);
  }
  return words;
}

std::string Prose(Rng& rng, std::size_t size) {
  const std::vector<std::string> words = MakeWords(rng, 3000);
  std::string text;
  while (text.size() < size) {
    const unsigned sentences = 2 + rng.Below(6);
    for (unsigned s = 0; s < sentences; ++s) {
      const unsigned length = 5 + rng.Below(18);
      for (unsigned i = 0; i < length; ++i) {
        std::string w = words[rng.Zipf(static_cast<std::uint32_t>(words.size()))];
        if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        text += w;
        if (i + 1 < length) text += rng.Below(12) == 0 ? ", " : " ";
      }
      text += rng.Below(10) == 0 ? "? " : ". ";
    }
    text += "\n\n";
  }
  text.resize(size);
  return text;
}

std::string SqlDump(Rng& rng, std::size_t size) {
  const std::vector<std::string> words = MakeWords(rng, 800);
  static const char* const kGenres[] = {"Rock", "Jazz", "Pop", "Classical", "Blues", "Folk"};
  std::string text =
      "CREATE TABLE MediaFiles (fId INTEGER, fTitle VARCHAR(255), fArtist "
      "VARCHAR(255), fGenre VARCHAR(40), fYear INTEGER, fSize INTEGER);\n";
  char line[512];
  for (unsigned id = 1; text.size() < size; ++id) {
    const std::string& title = words[rng.Zipf(800)];
    const std::string& title2 = words[rng.Zipf(800)];
    const std::string& artist = words[rng.Below(200)];
    std::snprintf(line, sizeof line,
                  "INSERT INTO MediaFiles VALUES (%u, '%s %s', '%s', '%s', %u, %u);\n", id,
                  title.c_str(), title2.c_str(), artist.c_str(), kGenres[rng.Below(6)],
                  1960 + rng.Below(60), 100000 + rng.Below(9000000));
    text += line;
  }
  text.resize(size);
  return text;
}

std::string ServerLog(Rng& rng, std::size_t size) {
  static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
  static const char* const kModules[] = {"net.core", "transfer", "search", "storage", "gui"};
  static const char* const kMessages[] = {
      "connection accepted from %u.%u.%u.%u:%u", "download %u finished after %u ms",
      "query hit count %u for key %u",           "flushed %u records in %u ms",
      "peer %u.%u.%u.%u:%u dropped: timeout",    "page %u of %u written"};
  std::string text;
  char message[256];
  char line[400];
  std::uint64_t millis = 1'700'000'000'000;
  while (text.size() < size) {
    millis += rng.Below(2000);
    const unsigned kind = rng.Below(std::size(kMessages));
    std::snprintf(message, sizeof message, kMessages[kind], 10 + rng.Below(200), rng.Below(256),
                  rng.Below(256), rng.Below(256), 1024 + rng.Below(60000));
    const auto seconds = static_cast<unsigned>(millis / 1000 % 86400);
    std::snprintf(line, sizeof line, "2026-12-13 %02u:%02u:%02u.%03u [%s] %s: %s\n", seconds / 3600,
                  seconds / 60 % 60, seconds % 60, static_cast<unsigned>(millis % 1000),
                  kLevels[rng.Below(6)], kModules[rng.Below(5)], message);
    text += line;
  }
  text.resize(size);
  return text;
}

}  // namespace

std::vector<SampleText> MakeSampleTexts(std::size_t size) {
  Rng rng(0x5EED1234ABCDull);
  std::vector<SampleText> texts;
  texts.push_back({"prose.txt", Prose(rng, size)});
  texts.push_back({"dump.sql", SqlDump(rng, size)});
  texts.push_back({"server.log", ServerLog(rng, size)});
  return texts;
}

}  // namespace velmora::bench
