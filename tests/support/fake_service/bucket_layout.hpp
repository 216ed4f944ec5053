#pragma once

// Where bucket storage lives on disk, shared by the fake service (which provisions buckets and their access
// keys) and the Kopia stand-in (which serves "s3" storage from them). Both sides include this header.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::standin {

// Environment variable naming the root folder of every stand-in bucket.
inline constexpr std::string_view S3_ROOT_ENV = "HOARDLINE_STANDIN_S3_ROOT";

// File inside a bucket folder: one line "ACCESS_KEY_ID SECRET" per accepted key pair, mode 0600.
inline constexpr std::string_view ACCESS_KEYS_FILE = ".access-keys";

// $ROOT/<endpoint host[:port]>/<bucket>/
inline std::filesystem::path bucket_folder(const std::filesystem::path& root, std::string_view endpoint_host,
                                           std::string_view bucket) {
    return root / std::string(endpoint_host) / std::string(bucket);
}

// Folders of prefixes start with this inside a bucket folder.
inline constexpr std::string_view PREFIX_FOLDER_MARK = "prefix=";

// A bucket keeps its objects under their full names, so a prefix is a raw string: "pc/1" and "pc/1/" are two
// locations. Each prefix gets one folder, "prefix=" and the prefix with every byte but letters, digits, '.',
// '_' and '-' written as %XX.
inline std::string prefix_folder_name(std::string_view prefix) {
    constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string name(PREFIX_FOLDER_MARK);
    for (char c : prefix) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     byte == '.' || byte == '_' || byte == '-';
        if (plain) {
            name += c;
        } else {
            name += '%';
            name += HEX[byte >> 4];
            name += HEX[byte & 0x0f];
        }
    }
    return name;
}

// The prefix a folder name of prefix_folder_name stands for, or nothing for any other name.
inline std::optional<std::string> prefix_of_folder(std::string_view name) {
    if (!name.starts_with(PREFIX_FOLDER_MARK)) {
        return std::nullopt;
    }
    name.remove_prefix(PREFIX_FOLDER_MARK.size());
    std::string prefix;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            prefix += name[i];
            continue;
        }
        if (i + 2 >= name.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (char digit : name.substr(i + 1, 2)) {
            bool number = digit >= '0' && digit <= '9';
            if (!number && !(digit >= 'A' && digit <= 'F')) {
                return std::nullopt;
            }
            value = value * 16 + (number ? digit - '0' : digit - 'A' + 10);
        }
        prefix += static_cast<char>(value);
        i += 2;
    }
    return prefix;
}

// The repository of a session: the folder of its prefix inside the bucket folder.
inline std::filesystem::path repository_folder(const std::filesystem::path& root, std::string_view endpoint_host,
                                               std::string_view bucket, std::string_view prefix) {
    return bucket_folder(root, endpoint_host, bucket) / prefix_folder_name(prefix);
}

inline std::filesystem::path access_keys_file(const std::filesystem::path& root, std::string_view endpoint_host,
                                              std::string_view bucket) {
    return bucket_folder(root, endpoint_host, bucket) / std::string(ACCESS_KEYS_FILE);
}

// One line of the access-keys file, without its line feed.
inline std::string access_key_line(std::string_view access_key_id, std::string_view secret) {
    std::string line(access_key_id);
    line += ' ';
    line += secret;
    return line;
}

} // namespace hoardline::standin
