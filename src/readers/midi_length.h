// Playing time of a standard MIDI file from its tempo map and tick counts; the media
// decoding library has no MIDI reader. Stateless and thread-safe. Never throws except
// std::bad_alloc; an unreadable or malformed file gives std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::readers {

// Largest MIDI file examined; real ones are a few hundred kilobytes.
inline constexpr std::int64_t kMaxMidiFileSize = 16 * 1024 * 1024;

// True when the bytes start like a standard MIDI file ("MThd" or a RIFF "RMID" wrapper).
bool LooksLikeMidi(std::string_view head);

// Length in milliseconds of the MIDI data in `bytes`.
std::optional<std::int64_t> MidiLengthMilliseconds(std::string_view bytes);

}  // namespace velmora::readers
