#include "image/file_output.h"

#include "image/rotation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tavrin::image {

namespace {

constexpr mode_t new_file_mode = 0666; // less the process's umask
// A random name is taken only when someone guessed 64 random bits, so this
// bound is never reached in practice; it keeps a file system that answers
// EEXIST to everything from holding the caller forever.
constexpr int temporary_name_attempts = 1000;

} // namespace

bool build_file_name(file_name& name, const char* folder, const char* prefix, const char* number, const char* suffix,
                     const char* extension) {
    std::size_t length = 0;
    for (const char* part : {folder, prefix, number, suffix, extension}) {
        if (part == nullptr) {
            continue;
        }
        const std::size_t part_length = std::strlen(part);
        if (part_length > max_name_length - length) {
            name[0] = '\0';
            return false;
        }
        std::memcpy(name.data() + length, part, part_length);
        length += part_length;
    }
    name[length] = '\0';
    return true;
}

bool system_random(std::uint64_t& value) {
    for (;;) {
        const ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) {
            return true;
        }
        if (got >= 0) {
            errno = EIO; // 8 bytes come whole once the pool is ready; anything else is a fault
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int create_temporary(const char* name, temporary_name& temporary, random_source random) {
    const char* slash = std::strrchr(name, '/');
    const std::size_t folder_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
    if (folder_length >= temporary.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(temporary.data(), name, folder_length);
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        std::uint64_t value = 0;
        if (!random(value)) {
            return -1;
        }
        const int printed = std::snprintf(temporary.data() + folder_length, temporary.size() - folder_length,
                                          ".tavrin-%016llx.part", static_cast<unsigned long long>(value));
        if (printed < 0 || static_cast<std::size_t>(printed) >= temporary.size() - folder_length) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = ::open(temporary.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_file_mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

std::size_t raw_file_size(int columns) {
    const std::size_t side = static_cast<std::size_t>(std::clamp(columns, 0, max_columns)) * column_bytes;
    return std::max(raw_file_minimum, side);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_raw_side(int fd, std::span<const std::uint8_t> capture, int columns) {
    const std::size_t size = raw_file_size(columns);
    if (capture.size() < size) {
        return false;
    }
    return write_all(fd, capture.first(size));
}

} // namespace tavrin::image
