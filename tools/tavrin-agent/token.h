// The per-install token every request must carry.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin_agent {

class token_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The token stored in `folder`/token, made from the system's random source
// (32 bytes, as 64 hexadecimal digits) and stored with mode 0600, in a folder
// of mode 0700, when there is none yet. Refuses a token file that others may
// read or that another user owns, as ssh does with its keys. Throws
// token_error naming the file and why.
std::string load_or_create_token(const std::filesystem::path& folder);

// Compares in time that depends only on the expected token's length, so the
// time of a refusal does not tell how much of a guess was right.
bool same_token(std::string_view expected, std::string_view given);

} // namespace tavrin_agent
