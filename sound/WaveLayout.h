#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The widest formats a clip may have: beyond what any sound server plays.
inline constexpr unsigned WaveMaxChannels = 32;
inline constexpr unsigned WaveMaxRate = 384000;

// Reads exactly `size` bytes at `offset` into `buffer`, or returns false.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// What a wave clip (RIFF, RIFX or RF64) holds that the decoder needs: its
// format, its sample count where the encoding has one, and where its audio
// lies. Everything else in the file (lists, tags, unknown chunks, whatever
// follows the audio) is left out, so the decoder never parses it.
struct WaveLayout {
    bool playable = false;
    bool bigEndian = false;                           // RIFX: the format's fields and the samples
    std::vector<unsigned char> format;                // the "fmt " chunk's body, as the clip has it
    std::optional<std::array<unsigned char, 4>> fact; // the "fact" chunk's sample count
    std::uint64_t audioOffset = 0;
    std::uint64_t audioSize = 0; // never 0 in a playable layout

    // The format's fields that name the encoding and give its block's size.
    std::uint16_t encoding() const { return field16(0); }
    std::uint16_t blockAlign() const { return field16(12); }

private:
    std::uint16_t field16(std::size_t at) const;
};

// Walks the chunks of a file of fileSize bytes up to its audio. A chunk that
// does not fit the file before the audio, a missing or unplayable format, or
// the format after the audio make the clip unplayable; an odd chunk's missing
// pad byte does not. RF64's size of the audio counts where it fits the file.
// An audio chunk whose size was left at 0 or at its maximum by a streaming
// writer, or that is longer than the file, runs to the file's end; one of
// size 0 that another chunk follows is empty. A read that fails (a cancelled
// clip's, for instance) ends the walk: unplayable.
WaveLayout readWaveLayout(std::uint64_t fileSize, const ReadAt& readAt);
