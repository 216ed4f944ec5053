#include "support/kopia_standin/archive_output.hpp"

#include "support/kopia_standin/time_text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

constexpr std::size_t BLOCK = 512;

void put_octal(char* field, std::size_t width, std::uint64_t value) {
    std::string digits = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(field, digits.data(), std::min(digits.size(), width - 1));
}

// One ustar header; long names are split into the prefix field.
Outcome<std::array<char, BLOCK>> header(const std::string& name, char type, std::uint64_t size, const Json& entry,
                                        const std::string& link = {}) {
    std::array<char, BLOCK> h{};
    std::string prefix;
    std::string base = name;
    if (base.size() > 100) {
        std::size_t cut = name.rfind('/', 155);
        if (cut == std::string::npos || name.size() - cut - 1 > 100) {
            return failure(fmt::format("name too long for the archive: {}", name));
        }
        prefix = name.substr(0, cut);
        base = name.substr(cut + 1);
    }
    std::memcpy(h.data(), base.data(), base.size());
    put_octal(h.data() + 100, 8, std::strtoul(entry.value("mode", "0644").c_str(), nullptr, 8));
    put_octal(h.data() + 108, 8, entry.value("uid", 0U));
    put_octal(h.data() + 116, 8, entry.value("gid", 0U));
    put_octal(h.data() + 124, 12, size);
    put_octal(h.data() + 136, 12,
              static_cast<std::uint64_t>(parse_rfc3339(entry.value("mtime", "")).value_or(timespec{}).tv_sec));
    h[156] = type;
    std::memcpy(h.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(h.data() + 345, prefix.data(), prefix.size());
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) {
        sum += static_cast<unsigned char>(c);
    }
    std::string checksum = fmt::format("{:06o}", sum);
    std::memcpy(h.data() + 148, checksum.data(), 6);
    h[154] = '\0';
    return h;
}

class TarWriter {
public:
    TarWriter(const Repository& repository, int fd, Throttle& throttle)
        : repository_(repository), fd_(fd), throttle_(throttle) {}

    Outcome<void> add(const Json& entry, const std::string& name) {
        std::string type = entry.value("type", "");
        auto ref = parse_object_id(entry.value("obj", ""));
        if (!ref) {
            return failure(fmt::format("invalid object of entry \"{}\"", entry.value("name", "")));
        }
        if (type == "d") {
            auto listing = repository_.read_listing(ref->hash);
            if (!listing) {
                return std::unexpected(listing.error());
            }
            if (!name.empty()) {
                if (auto written = block(header(name + "/", '5', 0, entry)); !written) {
                    return written;
                }
            }
            for (const Json& child : (*listing)["entries"]) {
                std::string child_name = child.value("name", "");
                if (auto added = add(child, name.empty() ? child_name : name + "/" + child_name); !added) {
                    return added;
                }
            }
            return {};
        }
        if (type == "s") {
            auto link = repository_.read_object(ref->hash);
            return link ? block(header(name, '2', 0, entry, *link)) : std::unexpected(link.error());
        }
        std::uint64_t size = entry.value("size", std::uint64_t{0});
        if (auto written = block(header(name, '0', size, entry)); !written) {
            return written;
        }
        auto copied = repository_.read_file_object(*ref, [&](std::string_view bytes) -> Outcome<void> {
            throttle_.account(bytes.size());
            return write_all(fd_, bytes.data(), bytes.size());
        });
        if (!copied) {
            return copied;
        }
        std::array<char, BLOCK> padding{};
        return write_all(fd_, padding.data(), (BLOCK - size % BLOCK) % BLOCK);
    }

    Outcome<void> finish() {
        std::array<char, 2 * BLOCK> end{};
        return write_all(fd_, end.data(), end.size());
    }

private:
    Outcome<void> block(const Outcome<std::array<char, BLOCK>>& h) {
        return h ? write_all(fd_, h->data(), h->size()) : std::unexpected(h.error());
    }

    const Repository& repository_;
    int fd_;
    Throttle& throttle_;
};

} // namespace

Outcome<void> write_archive(const Repository& repository, const Json& root, const std::filesystem::path& target,
                            Throttle& throttle) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        return failure(fmt::format("unable to initialize output: unable to create output file: open {}: {}",
                                   target.string(), errno_text(errno)));
    }
    TarWriter writer(repository, fd.get(), throttle);
    std::string name = root.value("type", "") == "d" ? "" : root.value("name", "");
    if (auto added = writer.add(root, name); !added) {
        return added;
    }
    return writer.finish();
}

} // namespace hoardline::kopia_standin
