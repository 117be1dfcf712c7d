#include "readers/id3v1.h"

#include <array>
#include <cstring>

#include "readers/read_only_file.h"
#include "readers/text_encoding.h"

namespace velmora {

namespace {

constexpr std::array<std::string_view, kGenreCount> kGenres = {"Blues",
                                                               "Classic Rock",
                                                               "Country",
                                                               "Dance",
                                                               "Disco",
                                                               "Funk",
                                                               "Grunge",
                                                               "Hip-Hop",
                                                               "Jazz",
                                                               "Metal",
                                                               "New Age",
                                                               "Oldies",
                                                               "Other",
                                                               "Pop",
                                                               "R&B",
                                                               "Rap",
                                                               "Reggae",
                                                               "Rock",
                                                               "Techno",
                                                               "Industrial",
                                                               "Alternative",
                                                               "Ska",
                                                               "Death Metal",
                                                               "Pranks",
                                                               "Soundtrack",
                                                               "Euro-Techno",
                                                               "Ambient",
                                                               "Trip-Hop",
                                                               "Vocal",
                                                               "Jazz+Funk",
                                                               "Fusion",
                                                               "Trance",
                                                               "Classical",
                                                               "Instrumental",
                                                               "Acid",
                                                               "House",
                                                               "Game",
                                                               "Sound Clip",
                                                               "Gospel",
                                                               "Noise",
                                                               "AlternRock",
                                                               "Bass",
                                                               "Soul",
                                                               "Punk",
                                                               "Space",
                                                               "Meditative",
                                                               "Instrumental Pop",
                                                               "Instrumental Rock",
                                                               "Ethnic",
                                                               "Gothic",
                                                               "Darkwave",
                                                               "Techno-Industrial",
                                                               "Electronic",
                                                               "Pop-Folk",
                                                               "Eurodance",
                                                               "Dream",
                                                               "Southern Rock",
                                                               "Comedy",
                                                               "Cult",
                                                               "Gangsta",
                                                               "Top 40",
                                                               "Christian Rap",
                                                               "Pop/Funk",
                                                               "Jungle",
                                                               "Native American",
                                                               "Cabaret",
                                                               "New Wave",
                                                               "Psychadelic",
                                                               "Rave",
                                                               "Showtunes",
                                                               "Trailer",
                                                               "Lo-Fi",
                                                               "Tribal",
                                                               "Acid Punk",
                                                               "Acid Jazz",
                                                               "Polka",
                                                               "Retro",
                                                               "Musical",
                                                               "Rock & Roll",
                                                               "Hard Rock",
                                                               "Folk",
                                                               "Folk-Rock",
                                                               "National Folk",
                                                               "Swing",
                                                               "Fast Fusion",
                                                               "Bebob",
                                                               "Latin",
                                                               "Revival",
                                                               "Celtic",
                                                               "Bluegrass",
                                                               "Avantgarde",
                                                               "Gothic Rock",
                                                               "Progessive Rock",
                                                               "Psychedelic Rock",
                                                               "Symphonic Rock",
                                                               "Slow Rock",
                                                               "Big Band",
                                                               "Chorus",
                                                               "Vazu Listening",
                                                               "Acoustic",
                                                               "Humour",
                                                               "Speech",
                                                               "Chanson",
                                                               "Opera",
                                                               "Chamber Music",
                                                               "Sonata",
                                                               "Symphony",
                                                               "Booty Bass",
                                                               "Primus",
                                                               "Porn Groove",
                                                               "Satire",
                                                               "Slow Jam",
                                                               "Club",
                                                               "Tango",
                                                               "Samba",
                                                               "Folklore",
                                                               "Ballad",
                                                               "Power Ballad",
                                                               "Rhythmic Soul",
                                                               "Freestyle",
                                                               "Duet",
                                                               "Punk Rock",
                                                               "Drum Solo",
                                                               "A capella",
                                                               "Euro-House",
                                                               "Dance Hall",
                                                               "Goa",
                                                               "Drum & Bass",
                                                               "Club-House",
                                                               "Hardcore",
                                                               "Terror",
                                                               "Indie",
                                                               "BritPop",
                                                               "Negerpunk",
                                                               "Polsk Punk",
                                                               "Beat",
                                                               "Christian Gangsta Rap",
                                                               "Heavy Metal",
                                                               "Black Metal",
                                                               "Crossover",
                                                               "Contemporary Christian",
                                                               "Christian Rock",
                                                               "Merengue",
                                                               "Salsa",
                                                               "Trash Metal",
                                                               "Anime",
                                                               "JPop",
                                                               "Synthpop"};

// A fixed-width field without its trailing blanks, zero bytes and control characters.
std::string FieldText(const unsigned char* field, std::size_t width) {
  while (width > 0 && field[width - 1] <= ' ') --width;
  return readers::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(field), width));
}

}  // namespace

std::string_view GenreName(int genreId) {
  if (genreId < 0 || genreId >= kGenreCount) return {};
  return kGenres[static_cast<std::size_t>(genreId)];
}

void TID3v1::Reset() {
  exists_ = false;
  title_.clear();
  artist_.clear();
  album_.clear();
  year_.clear();
  genreId_ = kNoGenre;
}

bool TID3v1::Read(const std::string& fileName) {
  Reset();
  readers::ReadOnlyFile file;
  if (!file.Open(fileName)) return false;
  const std::int64_t size = file.Size();
  if (size < static_cast<std::int64_t>(kId3v1TagSize)) return false;
  unsigned char tag[kId3v1TagSize];
  if (!file.ReadExact(size - static_cast<std::int64_t>(kId3v1TagSize), tag, sizeof tag))
    return false;
  if (std::memcmp(tag, "TAG", 3) != 0) return true;
  exists_ = true;
  title_ = FieldText(tag + 3, 30);
  artist_ = FieldText(tag + 33, 30);
  album_ = FieldText(tag + 63, 30);
  year_ = FieldText(tag + 93, 4);
  genreId_ = tag[127];
  return true;
}

}  // namespace velmora
