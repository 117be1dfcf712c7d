// Fuzzes the standard MIDI file length reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readers/midi_length.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velmora::readers::MidiLengthMilliseconds(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
