// TID3v2: reader of the variable tag at the start of an MPEG audio file (versions 2.2,
// 2.3 and 2.4). It keeps the first 500 bytes of ten text frames and derives title,
// artist, album, year, genre and language from them as UTF-8 (the frame's declared
// encoding: ISO-8859-1, UTF-16 with byte order mark, UTF-16 big-endian or UTF-8).
// Owned by TMPEGaudio; one object per thread. Never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

inline constexpr std::size_t kId3v2HeaderSize = 10;
inline constexpr std::size_t kId3v2FooterSize = 10;
// A slot keeps at most this many bytes of a frame's data.
inline constexpr std::size_t kId3v2SlotSize = 500;

class TID3v2 {
 public:
  // Reads the tag; false when the file cannot be opened or holds fewer than 10 bytes.
  // True otherwise, with Exists() telling whether the file starts with a tag.
  bool Read(const std::string& fileName);
  void Reset();

  bool Exists() const { return exists_; }
  std::uint8_t Version() const { return version_; }
  // Whole tag size with header and footer; 0 when absent or larger than the file.
  std::int64_t Size() const { return size_; }
  const std::string& Title() const { return title_; }
  const std::string& Artist() const { return artist_; }
  const std::string& Album() const { return album_; }
  const std::string& Year() const { return year_; }
  const std::string& Genre() const { return genre_; }
  const std::string& Language() const { return language_; }

 private:
  bool exists_ = false;
  std::uint8_t version_ = 0;
  std::int64_t size_ = 0;
  std::string title_;
  std::string artist_;
  std::string album_;
  std::string year_;
  std::string genre_;
  std::string language_;
};

}  // namespace velmora
