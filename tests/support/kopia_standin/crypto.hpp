#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace hoardline::kopia_standin {

// SHA-256 fed piece by piece, so that file contents are hashed while they stream.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    std::string final_hex();

private:
    evp_md_ctx_st* ctx_;
};

std::string sha256_hex(std::string_view bytes);
std::string random_hex(std::size_t bytes);

// The repository keeps only this: PBKDF2-HMAC-SHA256 of the password, then an HMAC over the repository id.
std::string key_verifier(std::string_view password, std::string_view salt_hex, unsigned iterations,
                         std::string_view unique_id);

bool equal_in_constant_time(std::string_view a, std::string_view b);

bool is_lower_hex(std::string_view text, std::size_t length);

} // namespace hoardline::kopia_standin
