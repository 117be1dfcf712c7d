#include "engine/sfs/esfs_abstract_file.h"

#include "engine/sfs/sfs_error.h"

namespace velmora::sfs {

std::int64_t TESFSAbstractFile::Seek(int origin, std::int64_t offset) {
  switch (origin) {
    case 0: SetPosition(offset); break;
    case 1: SetPosition(position_ + offset); break;
    default: SetPosition(GetSize() + offset); break;
  }
  return position_;
}

std::int64_t TESFSAbstractFile::ReadScattered(const TIoPiece* pieces, std::size_t count) {
  return PiecesInTurn(pieces, count, [&](std::uint8_t* data, std::int64_t size) { return Read(data, size); });
}

std::int64_t TESFSAbstractFile::WriteGathered(const TIoPiece* pieces, std::size_t count) {
  return PiecesInTurn(pieces, count, [&](std::uint8_t* data, std::int64_t size) { return Write(data, size); });
}

void TESFSAbstractFile::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) {
    RaiseSfsError("TESFSAbstractFile.ReadBuffer - Stream read error");
  }
}

void TESFSAbstractFile::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) {
    RaiseSfsError("TESFSAbstractFile.WriteBuffer - Stream write error");
  }
}

}  // namespace velmora::sfs
