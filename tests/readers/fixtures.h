// Byte-level builders for the media reader tests and fuzz seeds: MPEG frame headers,
// ID3 tags, image headers, MIDI files and PE files with a version resource, plus a
// temporary directory that removes itself.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

using Bytes = std::string;

inline void PutBe16(Bytes& b, std::uint32_t v) {
  b += static_cast<char>((v >> 8) & 0xFF);
  b += static_cast<char>(v & 0xFF);
}
inline void PutBe32(Bytes& b, std::uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}
inline void PutLe16(Bytes& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(Bytes& b, std::uint32_t v) {
  PutLe16(b, v & 0xFFFF);
  PutLe16(b, v >> 16);
}
inline void SetLe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  SetLe16(b, at, v & 0xFFFF);
  SetLe16(b, at + 2, v >> 16);
}
inline void SetBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// ---- MPEG audio ----------------------------------------------------------------------

// MPEG 1 Layer III, 128 kbit/s, 44100 Hz, stereo: 417 bytes, 418 with padding.
inline constexpr char kMpeg1L3Header[] = "\xFF\xFB\x90\x00";
inline constexpr char kMpeg1L3PaddedHeader[] = "\xFF\xFB\x92\x00";
inline constexpr std::size_t kMpeg1L3FrameSize = 417;

// `size` bytes of MPEG 1 Layer III frames (no padding) starting at offset 0.
inline Bytes MpegFrames(std::size_t size) {
  Bytes audio(size, '\0');
  for (std::size_t at = 0; at + 4 <= size; at += kMpeg1L3FrameSize)
    audio.replace(at, 4, kMpeg1L3Header, 4);
  return audio;
}

// ---- ID3 -------------------------------------------------------------------------------

inline Bytes Id3v1Tag(std::string_view title, std::string_view artist, std::string_view album,
                      std::string_view year, unsigned char genre) {
  Bytes tag = "TAG";
  const auto field = [&](std::string_view text, std::size_t width) {
    Bytes f(text.substr(0, width));
    f.resize(width, '\0');
    tag += f;
  };
  field(title, 30);
  field(artist, 30);
  field(album, 30);
  field(year, 4);
  field("", 30);
  tag += static_cast<char>(genre);
  return tag;
}

inline Bytes SyncSafe(std::uint32_t v) {
  Bytes b;
  for (int shift = 21; shift >= 0; shift -= 7) b += static_cast<char>((v >> shift) & 0x7F);
  return b;
}

// A frame of version 3 or 4 (10-byte header); version 4 writes a sync-safe size.
inline Bytes Id3Frame(int version, std::string_view id, const Bytes& data,
                      unsigned char flags2 = 0) {
  Bytes frame(id);
  if (version == 2) {
    frame += static_cast<char>((data.size() >> 16) & 0xFF);
    PutBe16(frame, static_cast<std::uint32_t>(data.size() & 0xFFFF));
    return frame + data;
  }
  if (version == 4) {
    frame += SyncSafe(static_cast<std::uint32_t>(data.size()));
  } else {
    PutBe32(frame, static_cast<std::uint32_t>(data.size()));
  }
  frame += '\0';
  frame += static_cast<char>(flags2);
  return frame + data;
}

// A text frame's data: encoding byte then the bytes as given.
inline Bytes Text(unsigned char encoding, std::string_view bytes) {
  return Bytes(1, static_cast<char>(encoding)) + Bytes(bytes);
}

// A tag of the given version holding `frames`, then `padding` zero bytes.
inline Bytes Id3v2Tag(int version, const Bytes& frames, std::size_t padding = 16,
                      unsigned char flags = 0) {
  Bytes tag = "ID3";
  tag += static_cast<char>(version);
  tag += '\0';
  tag += static_cast<char>(flags);
  tag += SyncSafe(static_cast<std::uint32_t>(frames.size() + padding));
  return tag + frames + Bytes(padding, '\0');
}

// ---- MIDI -----------------------------------------------------------------------------

inline Bytes MidiFile(std::uint16_t format, std::uint16_t division,
                      const std::vector<Bytes>& tracks) {
  Bytes file = "MThd";
  PutBe32(file, 6);
  PutBe16(file, format);
  PutBe16(file, static_cast<std::uint32_t>(tracks.size()));
  PutBe16(file, division);
  for (const Bytes& track : tracks) {
    file += "MTrk";
    PutBe32(file, static_cast<std::uint32_t>(track.size()));
    file += track;
  }
  return file;
}

// Variable-length quantity.
inline Bytes Vlq(std::uint32_t v) {
  Bytes b(1, static_cast<char>(v & 0x7F));
  while ((v >>= 7) != 0) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return b;
}
inline Bytes TempoEvent(std::uint32_t delta, std::uint32_t microsPerQuarter) {
  Bytes e = Vlq(delta) + Bytes("\xFF\x51\x03", 3);
  e += static_cast<char>((microsPerQuarter >> 16) & 0xFF);
  PutBe16(e, microsPerQuarter & 0xFFFF);
  return e;
}
inline Bytes EndOfTrack(std::uint32_t delta) {
  return Vlq(delta) + Bytes("\xFF\x2F\x00", 3);
}

// ---- PE version resource ----------------------------------------------------------------

inline Bytes Utf16Le(std::string_view ascii) {
  Bytes b;
  for (char c : ascii) PutLe16(b, static_cast<unsigned char>(c));
  return b;
}

inline void Pad4(Bytes& b) {
  while (b.size() % 4 != 0) b += '\0';
}

// One version block: header, key, value, children; lengths filled in.
inline Bytes VersionBlock(std::string_view key, const Bytes& value, std::uint16_t type,
                          const std::vector<Bytes>& children = {}) {
  Bytes block(6, '\0');
  block += Utf16Le(key);
  PutLe16(block, 0);
  Pad4(block);
  block += value;
  const std::size_t valueLength = type == 1 ? value.size() / 2 : value.size();
  for (const Bytes& child : children) {
    Pad4(block);
    block += child;
  }
  SetLe16(block, 0, static_cast<std::uint32_t>(block.size()));
  SetLe16(block, 2, static_cast<std::uint32_t>(valueLength));
  SetLe16(block, 4, type);
  return block;
}

inline Bytes StringValue(std::string_view key, std::string_view text) {
  return VersionBlock(key, Utf16Le(text) + Bytes(2, '\0'), 1);
}

// VS_VERSIONINFO with one translation and one string table under `tableKey`.
inline Bytes VersionResource(std::uint16_t language, std::uint16_t codePage,
                             std::string_view tableKey, std::string_view company,
                             std::string_view fileVersion) {
  Bytes fixed(52, '\0');
  SetLe32(fixed, 0, 0xFEEF04BD);
  Bytes translation;
  PutLe16(translation, language);
  PutLe16(translation, codePage);
  const Bytes table =
      VersionBlock(tableKey, "", 1,
                   {StringValue("CompanyName", company), StringValue("FileVersion", fileVersion)});
  const Bytes strings = VersionBlock("StringFileInfo", "", 1, {table});
  const Bytes vars =
      VersionBlock("VarFileInfo", "", 1, {VersionBlock("Translation", translation, 0)});
  return VersionBlock("VS_VERSION_INFO", fixed, 0, {strings, vars});
}

// A minimal PE file whose one section ".rsrc" holds a three-level resource tree with
// RT_VERSION -> id 1 -> language 0x409 -> `versionData`. `pe32Plus` picks the 64-bit
// optional header.
struct PeLayout {
  std::size_t resourceSectionOffset = 0;  // file offset of the resource section
  std::uint32_t resourceRva = 0x1000;
};

inline Bytes PeFile(const Bytes& versionData, bool pe32Plus = false, PeLayout* layout = nullptr) {
  constexpr std::uint32_t kRva = 0x1000;
  constexpr std::size_t kSectionOffset = 0x200;
  Bytes file(0x40, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  SetLe32(file, 0x3C, 0x40);
  file += Bytes("PE\0\0", 4);
  const std::size_t optionalSize = pe32Plus ? 240 : 224;
  PutLe16(file, 0x14C);  // machine
  PutLe16(file, 1);      // sections
  PutLe32(file, 0);
  PutLe32(file, 0);
  PutLe32(file, 0);
  PutLe16(file, static_cast<std::uint32_t>(optionalSize));
  PutLe16(file, 0x0102);
  Bytes optional(optionalSize, '\0');
  SetLe16(optional, 0, pe32Plus ? 0x20B : 0x10B);
  const std::size_t countField = pe32Plus ? 108 : 92;
  SetLe32(optional, countField, 16);
  SetLe32(optional, countField + 4 + 2 * 8, kRva);
  file += optional;

  // Resource section: root dir, type dir entry -> name dir -> language dir -> data entry.
  Bytes rsrc;
  const auto directory = [&](std::uint32_t id, std::uint32_t target) {
    Bytes d(12, '\0');
    PutLe16(d, 0);
    PutLe16(d, 1);
    PutLe32(d, id);
    PutLe32(d, target);
    return d;
  };
  rsrc += directory(16, 0x80000000u | 24);  // at 0, 24 bytes
  rsrc += directory(1, 0x80000000u | 48);   // at 24
  rsrc += directory(0x409, 72);             // at 48 -> data entry at 72
  PutLe32(rsrc, kRva + 88);                 // data entry: RVA of the version data
  PutLe32(rsrc, static_cast<std::uint32_t>(versionData.size()));
  PutLe32(rsrc, 0);
  PutLe32(rsrc, 0);
  rsrc += versionData;  // at 88
  Pad4(rsrc);

  Bytes section(40, '\0');
  section.replace(0, 5, ".rsrc");
  SetLe32(section, 8, static_cast<std::uint32_t>(rsrc.size()));
  SetLe32(section, 12, kRva);
  SetLe32(section, 16, static_cast<std::uint32_t>(rsrc.size()));
  SetLe32(section, 20, static_cast<std::uint32_t>(kSectionOffset));
  file += section;
  file.resize(kSectionOffset, '\0');
  file += rsrc;
  if (layout != nullptr) {
    layout->resourceSectionOffset = kSectionOffset;
    layout->resourceRva = kRva;
  }
  return file;
}

// ---- files ------------------------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora_readers_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Writes `bytes` to a file of that name inside the directory and returns its path.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
