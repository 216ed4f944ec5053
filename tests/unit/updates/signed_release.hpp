#pragma once

#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"
#include "updates/updater.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::updates_test {

inline std::string base64_standard(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline int run_minisign(const std::string& arguments) {
    const std::string line = std::string("'") + MINISIGN_BIN + "' " + arguments + " </dev/null >/dev/null 2>&1";
    return std::system(line.c_str());
}

// A minisign key pair without a password, made by Debian's minisign in `folder`.
struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    static KeyPair make(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        KeyPair pair{folder / "release.pub", folder / "release.key"};
        EXPECT_EQ(run_minisign("-G -W -p '" + pair.public_file.string() + "' -s '" + pair.secret_file.string() + "'"),
                  0);
        return pair;
    }

    std::string public_text() const { return test_support::read_bytes(public_file); }
    // The key as the updater's setting holds it.
    std::string setting() const { return base64_standard(public_text()); }

    // The signature file minisign writes for `bytes` (prehashed unless `legacy`), signed as the file `name`; the
    // trusted comment is minisign's own (the signing time and the file's name) unless one is given.
    std::string sign(std::string_view bytes, bool legacy = false,
                     const std::optional<std::string>& trusted_comment = std::nullopt,
                     std::string_view name = UPDATE_ARTIFACT) const {
        const auto folder = secret_file.parent_path() / "signing";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto message = folder / name;
        test_support::write_bytes(message, bytes);
        const std::string comment = trusted_comment ? " -t '" + *trusted_comment + "'" : "";
        EXPECT_EQ(run_minisign(std::string("-S ") + (legacy ? "-l " : "") + "-s '" + secret_file.string() + "' -m '" +
                               message.string() + "'" + comment),
                  0);
        return test_support::read_bytes(folder / (std::string(name) + ".minisig"));
    }
};

// Two key pairs made once for a suite: ours, which the updater is given, and another.
struct SuiteKeys {
    test_support::TempFolder folder;
    KeyPair ours = KeyPair::make(folder.path() / "ours");
    KeyPair theirs = KeyPair::make(folder.path() / "theirs");
};

} // namespace hoardline::updates_test
