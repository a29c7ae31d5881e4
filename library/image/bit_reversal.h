// Byte bit-order reversal, for the left-to-right mirror of the back side.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin::image {

inline constexpr std::array<std::uint8_t, 256> bit_reversal = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < table.size(); ++v) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((v >> bit) & 1U) {
                reversed |= 0x80U >> bit;
            }
        }
        table[v] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

static_assert(bit_reversal[0x01] == 0x80 && bit_reversal[0x0F] == 0xF0);

} // namespace tavrin::image
