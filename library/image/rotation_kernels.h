// The block kernels behind rotate_side. Each turns a run of 8-column groups:
// for group q and column byte j it transposes the 8 x 8 bit block made of
// byte j of the group's columns and stores its 8 bytes in rows
// (103 - j) * 8 + p. Front: byte q of those rows. Back (mirror): byte
// groups - 1 - q, bits reversed.
//
// Every kernel writes through a tile with a short row stride and copies it out
// row by row: storing a byte or four at a time straight into rows of 256 or
// 315 bytes lands many stores in the same cache sets.
//
// Kernel files are built with their own instruction-set flags, so nothing
// here may be a function with external linkage that the linker could take
// from the wrong file: the helpers are static, and the loops are templates
// instantiated with lambdas local to each kernel file.
#pragma once

#include "image/rotation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::image::kernels {

struct block_run {
    const std::uint8_t* first_column; // column 0 of group 0
    int groups;                       // 8-column groups to turn
    bool mirror;                      // the back
    std::uint8_t* rows;               // byte 0 of destination row 0
    std::size_t stride;               // bytes per destination row
};

// Groups a kernel turns at once; runs given to it hold a multiple of this.
inline constexpr int scalar_unit_groups = 1;
inline constexpr int sse2_unit_groups = 2;
inline constexpr int avx2_unit_groups = 4;

void turn_scalar(const block_run& run);
#if defined(__x86_64__)
void turn_sse2(const block_run& run);
void turn_avx2(const block_run& run);
#endif

// Destination bytes per strip (a multiple of every unit).
inline constexpr int tile_bytes = 16;
// Tiles start on a cache line (64 bytes on x86-64 and common ARM cores).
inline constexpr std::size_t cache_line_bytes = 64;
inline constexpr std::size_t tile_size = static_cast<std::size_t>(sensor_pixels) * tile_bytes;
// Row of the turned block's byte p for column byte j.
static constexpr std::size_t block_row(std::size_t j, int p) {
    return (column_bytes - 1 - j) * pixels_per_byte + static_cast<std::size_t>(p);
}

// Runs `unit(first column of the unit, tile position, mirror)` for every unit
// of `unit_groups` groups, strip by strip. A unit writes byte `position`
// onwards of every one of the 832 tile rows (tile_bytes apart); for the
// back, its groups are already placed in mirror order within the strip.
template <int unit_groups, class Unit>
void run_in_strips(const block_run& run, Unit&& unit) {
    static_assert(tile_bytes % unit_groups == 0);
    alignas(cache_line_bytes) std::uint8_t tile[tile_size];
    const std::size_t group_stride = column_bytes * pixels_per_byte;
    for (int q0 = 0; q0 < run.groups; q0 += tile_bytes) {
        const int width = run.groups - q0 < tile_bytes ? run.groups - q0 : tile_bytes;
        for (int q = q0; q < q0 + width; q += unit_groups) {
            const int position = run.mirror ? width - unit_groups - (q - q0) : q - q0;
            unit(run.first_column + static_cast<std::size_t>(q) * group_stride, tile + position, run.mirror);
        }
        const int first_byte = run.mirror ? run.groups - q0 - width : q0;
        std::uint8_t* out = run.rows + first_byte;
        const std::uint8_t* in = tile;
        if (width == tile_bytes) {
            for (int row = 0; row < sensor_pixels; ++row, out += run.stride, in += tile_bytes) {
                std::memcpy(out, in, tile_bytes);
            }
        } else {
            const auto count = static_cast<std::size_t>(width);
            for (int row = 0; row < sensor_pixels; ++row, out += run.stride, in += tile_bytes) {
                std::memcpy(out, in, count);
            }
        }
    }
}

// The vector kernels turn 16 column bytes of a unit at a time, giving 128
// rows. They fill a tile of those rows, vector_tile_bytes wide, for every unit
// of a strip, then copy it out: each destination row gets its strip bytes in
// one piece while the tile, and the strip's columns, stay in L1.
inline constexpr std::size_t vector_block_bytes = 16;
inline constexpr std::size_t vector_block_rows = vector_block_bytes * pixels_per_byte;
// Offsets of the 16-byte loads within a column; the last overlaps the one
// before so that no load reaches past a column's 104 bytes (the overlapping
// rows are written twice, with the same bytes).
inline constexpr std::size_t vector_block_offsets[] = {0, 16, 32, 48, 64, 80, column_bytes - vector_block_bytes};
inline constexpr int vector_tile_bytes = 32;
// Tile row of the turned byte p of column byte j0 + u.
static constexpr std::size_t vector_tile_row(std::size_t u, int p) {
    return (vector_block_bytes - 1 - u) * pixels_per_byte + static_cast<std::size_t>(p);
}

// Runs `unit(first column of the unit, j0, tile position)` for every unit of
// every strip and every block of column bytes; the unit writes tile rows
// vector_tile_row(u, p), byte `position` onwards, for j0 + u.
template <int unit_groups, class Unit>
void run_in_blocks(const block_run& run, Unit&& unit) {
    static_assert(vector_tile_bytes % unit_groups == 0);
    alignas(cache_line_bytes) std::uint8_t tile[vector_block_rows * vector_tile_bytes];
    const std::size_t group_stride = column_bytes * pixels_per_byte;
    for (int q0 = 0; q0 < run.groups; q0 += vector_tile_bytes) {
        const int width = run.groups - q0 < vector_tile_bytes ? run.groups - q0 : vector_tile_bytes;
        const int first_byte = run.mirror ? run.groups - q0 - width : q0;
        for (const std::size_t j0 : vector_block_offsets) {
            for (int q = q0; q < q0 + width; q += unit_groups) {
                const int position = run.mirror ? width - unit_groups - (q - q0) : q - q0;
                unit(run.first_column + static_cast<std::size_t>(q) * group_stride, j0, tile + position);
            }
            // Destination row of tile row 0: that of byte j0 + 15, p = 0.
            std::uint8_t* out = run.rows + block_row(j0 + vector_block_bytes - 1, 0) * run.stride + first_byte;
            const std::uint8_t* in = tile;
            if (width == vector_tile_bytes) {
                for (std::size_t r = 0; r < vector_block_rows; ++r, out += run.stride, in += vector_tile_bytes) {
                    std::memcpy(out, in, vector_tile_bytes);
                }
            } else {
                const auto count = static_cast<std::size_t>(width);
                for (std::size_t r = 0; r < vector_block_rows; ++r, out += run.stride, in += vector_tile_bytes) {
                    std::memcpy(out, in, count);
                }
            }
        }
    }
}

// Column (within a unit of `unit_groups` groups) that a vector kernel loads
// into lane `lane`, so that a register's movemask is the unit's turned bytes
// in store order: front, bit 7 - i of byte m is column 8m + i; back, the
// bytes in mirror order and bit i of byte m is column
// 8(unit_groups - 1 - m) + i.
template <int unit_groups, bool mirror>
constexpr std::size_t lane_column(int lane) {
    const int group = lane / pixels_per_byte;
    const int bit = lane % pixels_per_byte;
    return mirror ? static_cast<std::size_t>((unit_groups - 1 - group) * pixels_per_byte + bit)
                  : static_cast<std::size_t>(group * pixels_per_byte + pixels_per_byte - 1 - bit);
}

// Registers of a vector unit: one per column byte of the block.
inline constexpr int vector_registers = static_cast<int>(vector_block_bytes);

// Four rounds of byte interleaving turn 16 rows of 16 bytes into 16 columns
// (in each 128-bit lane of a wider register); `low` and `high` interleave the
// low and the high bytes of two registers. Unrolled, so that the registers
// stay registers (GCC 12 at -O2 otherwise keeps them on the stack).
template <class V, class Low, class High>
inline void transpose16(V (&x)[vector_registers], Low low, High high) {
    constexpr int rounds = 4; // log2 of 16
    V y[vector_registers];
#pragma GCC unroll 4
    for (int round = 0; round < rounds; ++round) {
#pragma GCC unroll 8
        for (int i = 0; i < vector_registers / 2; ++i) {
            y[2 * i] = low(x[i], x[i + vector_registers / 2]);
            y[2 * i + 1] = high(x[i], x[i + vector_registers / 2]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < vector_registers; ++i) {
            x[i] = y[i];
        }
    }
}

// After the transpose register u holds column byte j0 + u of every lane:
// eight movemasks (`Mask` wide), each followed by a one-bit shift (`twice`
// adds a register to itself), give its turned bytes for tile rows
// vector_tile_row(u, 7) down to vector_tile_row(u, 0).
template <class Mask, class V, class Movemask, class Twice>
inline void store_movemasks(V (&x)[vector_registers], std::uint8_t* tile, Movemask movemask, Twice twice) {
#pragma GCC unroll 16
    for (int u = 0; u < vector_registers; ++u) {
        V v = x[u];
        std::uint8_t* row =
            tile + vector_tile_row(static_cast<std::size_t>(u), pixels_per_byte - 1) * vector_tile_bytes;
#pragma GCC unroll 8
        for (int p = pixels_per_byte - 1; p >= 0; --p) {
            const auto mask = static_cast<Mask>(movemask(v));
            std::memcpy(row, &mask, sizeof mask);
            row -= vector_tile_bytes;
            v = twice(v);
        }
    }
}

} // namespace tavrin::image::kernels
