// TID3v1: reader of the fixed 128-byte tag at the end of an MPEG audio file, and the
// genre table that names its genre ids. Texts are ISO-8859-1 in the file and UTF-8 here.
// Owned by TMPEGaudio; one object per thread. Never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kId3v1TagSize = 128;
inline constexpr int kGenreCount = 148;
inline constexpr std::uint8_t kNoGenre = 255;

// Name of a genre id; empty for ids from 148 on.
std::string_view GenreName(int genreId);

class TID3v1 {
 public:
  // Reads the tag; false when the file cannot be opened, read or holds fewer than 128
  // bytes. True otherwise, with Exists() telling whether a tag was there.
  bool Read(const std::string& fileName);
  void Reset();

  bool Exists() const { return exists_; }
  const std::string& Title() const { return title_; }
  const std::string& Artist() const { return artist_; }
  const std::string& Album() const { return album_; }
  const std::string& Year() const { return year_; }
  std::uint8_t GenreId() const { return genreId_; }
  std::string Genre() const { return std::string(GenreName(genreId_)); }

 private:
  bool exists_ = false;
  std::string title_;
  std::string artist_;
  std::string album_;
  std::string year_;
  std::uint8_t genreId_ = kNoGenre;
};

}  // namespace velmora
