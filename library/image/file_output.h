// Output files: their names, POSIX writes, and the temporary file that a
// complete file is renamed from.
#pragma once

#include "image/image_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::image {

// A file name: at most 255 characters and its terminating zero.
inline constexpr std::size_t max_name_length = 255;
using file_name = std::array<char, max_name_length + 1>;

// folder + prefix + number + suffix + extension into `name`; false, with
// `name` empty, when that is longer than max_name_length. A null part counts
// as empty.
bool build_file_name(file_name& name, const char* folder, const char* prefix, const char* number, const char* suffix,
                     const char* extension);

// Every file is written under a temporary name in its own folder and renamed
// over its name only once complete, so a failed write keeps the file an
// earlier call wrote there. Room for the folder part of a 255-character name
// and ".tavrin-<16 hex digits>.part".
inline constexpr std::size_t temporary_suffix_room = 48;
using temporary_name = std::array<char, max_name_length + 1 + temporary_suffix_room>;

// Gives 64 random bits, or false (errno set) when there are none to be had.
using random_source = bool (*)(std::uint64_t& value);
// The system's random source (getrandom).
bool system_random(std::uint64_t& value);

// Creates a new file beside `name` (same folder, so that rename replaces
// `name` in one step), read and write, and gives its descriptor, or -1 with
// errno set. Its name comes from `random`, so that nobody can plant a file or
// a symlink there beforehand; a name that is taken is passed over for a new
// one until one is free. The file is created with O_EXCL and O_NOFOLLOW:
// whatever stands at a name already is never opened, followed or truncated.
int create_temporary(const char* name, temporary_name& temporary, random_source random = system_random);

// The raw file holds the first 131,072 bytes of the capture buffer, or the
// whole captured side when it is longer (G x 104 bytes), so nothing of the
// image is cut off.
inline constexpr std::size_t raw_file_minimum = image_buffer_size / 2;
std::size_t raw_file_size(int columns);

// Writes all of `bytes` to the open file `fd`; false on any error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes the raw file of a side from its capture buffer.
bool write_raw_side(int fd, std::span<const std::uint8_t> capture, int columns);

} // namespace tavrin::image
