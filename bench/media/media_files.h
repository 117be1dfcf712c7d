// A data root with N generated media files in Downloads/ (made once per process
// by make_media.py beside this file) that removes itself at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::bench {

inline constexpr int kFileCount = 10000;

class TMediaRoot {
 public:
  explicit TMediaRoot(int files = kFileCount) {
    root_ = std::filesystem::temp_directory_path() /
            ("velmora_media_bench_" + std::to_string(::getpid()));
    const std::string command = "python3 '" VELMORA_BENCH_DIR "/make_media.py' '" +
                                (root_ / "Downloads").string() + "' " + std::to_string(files);
    if (std::system(command.c_str()) != 0) std::abort();
  }
  ~TMediaRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TMediaRoot(const TMediaRoot&) = delete;
  TMediaRoot& operator=(const TMediaRoot&) = delete;

  const std::filesystem::path& Path() const { return root_; }
  void DropTable() const {
    std::error_code ignored;
    std::filesystem::remove_all(root_ / "Data", ignored);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace velmora::bench
