// Packing of BLOB values and of the BLOB header file by compression level:
// 0 none, 1 zlib deflate (level 1, window 15, memory level 8, zlib header and
// trailer), 2 and 3 PPMd variant G. Stateless apart from the process-wide
// PPMd model of levels 2 and 3. Both calls return false on any failure of
// the packer; a null input raises EStorageError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// Packs size bytes of data with the level into packed (resized to fit).
bool aaCompressBuffer(const std::uint8_t* data, std::size_t size, int level,
                      std::vector<std::uint8_t>& packed);
// Unpacks into plain. A plainSize of 0 means unknown: the output then grows
// as the packer needs, up to what deflate can possibly produce from size
// bytes. With a known size the output never grows beyond it.
bool aaDecompressBuffer(const std::uint8_t* data, std::size_t size, int level,
                        std::size_t plainSize, std::vector<std::uint8_t>& plain);

}  // namespace velmora
