// State of the queries, document commands and image capture: answer buffers,
// the validation text and the two capture buffers. Fixed sizes, zero at load.
// The capture buffers have no initialiser of their own: the table's storage
// is zero when it is built (see library_state.cpp), so building it touches
// none of their pages, and a record made with {} or () is zeroed whole.
#pragma once

#include "protocol/geometry.h"
#include "protocol/protocol.h"
#include "tavrin_dll.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::commands {

inline constexpr std::size_t answer_buffer_size = protocol::answer_room;
// The text Set_Validation stores for printing: at most 80 characters, kept
// zero-terminated in a buffer of 128 bytes.
inline constexpr std::size_t validation_buffer_size = 128;
inline constexpr std::size_t max_validation_length = TAVRIN_VALIDATION_MAX;
static_assert(max_validation_length < validation_buffer_size);
using geometry::capture_buffer_size;
using geometry::column_bytes;
using geometry::columns_at_load;

using answer_buffer = std::array<std::uint8_t, answer_buffer_size>;
using capture_buffer = std::array<std::uint8_t, capture_buffer_size>;

struct command_state {
    std::array<char, validation_buffer_size> validation_text{};
    answer_buffer info_answer{};
    answer_buffer statistics_answer{};
    answer_buffer status_answer{};
    answer_buffer micr_answer{};
    answer_buffer scan_answer{};
    std::size_t scan_answer_length = 0;
    capture_buffer front_capture;
    capture_buffer back_capture;
    int captured_columns = columns_at_load;
    // Counts the captures begun: a new value whenever the capture buffers may
    // have changed, so the image writers know when their turned copies of
    // the sides are out of date without comparing the bytes.
    std::uint64_t capture_generation = 0;
    // The capture buffers hold one whole document: set by a scanning command
    // that succeeded, cleared when the next one begins. Until then there is
    // nothing to write, so no picture goes out under another cheque's name.
    bool document_held = false;
};

} // namespace tavrin::commands
