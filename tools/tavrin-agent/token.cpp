#include "token.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin_agent {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t token_bytes = 32;
constexpr std::size_t token_digits = 2 * token_bytes;

std::string errno_text(int e) { return std::strerror(e); }

bool well_formed(const std::string& t) {
    if (t.size() != token_digits) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string read_token(const fs::path& file, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw token_error("cannot read " + file.string() + ": " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) throw token_error(file.string() + " is not a plain file");
    if (st.st_uid != ::geteuid()) throw token_error(file.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        throw token_error(file.string() + " may be read by others (mode " + std::to_string((st.st_mode >> 6) & 7) +
                          std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                          "): make it 0600 (chmod 600), or delete it for a new token");
    char buffer[token_digits + 2] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) throw token_error("cannot read " + file.string() + ": " + errno_text(errno));
    std::string t(buffer, static_cast<std::size_t>(n));
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (!well_formed(t)) throw token_error(file.string() + " holds no token: delete it for a new one");
    return t;
}

} // namespace

std::string load_or_create_token(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw token_error("cannot create " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
    const fs::path file = folder / "token";

    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            try {
                std::string t = read_token(file, fd);
                ::close(fd);
                return t;
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        if (errno != ENOENT) throw token_error("cannot open " + file.string() + ": " + errno_text(errno));

        unsigned char random[token_bytes];
        std::size_t got = 0;
        while (got < token_bytes) {
            const ssize_t n = ::getrandom(random + got, token_bytes - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw token_error(std::string("no random bytes from the system: ") + errno_text(errno));
            got += static_cast<std::size_t>(n);
        }
        static const char digits[] = "0123456789abcdef";
        std::string t;
        for (unsigned char b : random) {
            t += digits[b >> 4];
            t += digits[b & 15];
        }
        // Written under a temporary name and linked into place, so a second
        // agent starting at the same time reads one whole token or makes
        // none of its own.
        const fs::path temp = folder / (".token-" + std::to_string(::getpid()));
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) throw token_error("cannot create " + temp.string() + ": " + errno_text(errno));
        const std::string line = t + "\n";
        const bool written =
            ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(out) == 0;
        ::close(out);
        const int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
        const int link_errno = errno;
        ::unlink(temp.c_str());
        if (!written) throw token_error("cannot write " + temp.string());
        if (linked == 0) return t;
        if (link_errno != EEXIST) throw token_error("cannot create " + file.string() + ": " + errno_text(link_errno));
        // Another agent made it first: read that one.
    }
    throw token_error("cannot create " + file.string());
}

bool same_token(std::string_view expected, std::string_view given) {
    unsigned difference = expected.size() == given.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned>(static_cast<unsigned char>(expected[i]) ^ g);
    }
    return difference == 0;
}

} // namespace tavrin_agent
