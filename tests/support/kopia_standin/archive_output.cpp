/*
 * Writes a snapshot tree from the repository to one output file as tar, gzip-wrapped tar or zip.
 * walk_tree visits the entries and hands each to a writer, which turns it into headers and
 * content. TarWriter sends its bytes to a sink, either the file itself or GzipSink, while
 * ZipWriter writes to the file and collects its central directory in memory. For each writer, add
 * must come before finish, and the first failure is passed up and ends the work.
 */
#include "support/kopia_standin/archive_output.hpp"

#include "support/kopia_standin/time_text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

// Tar works in units of this size: headers fill one, and file content is padded to a multiple of
// it.
constexpr std::size_t BLOCK = 512;

// Pads with leading zeros to one less than the field width: 0644 in a field of 8 becomes "0000644"
// followed by the zero byte already there.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
    std::string digits = fmt::format("{:0{}o}", value, width - 1);
    // A header field ends in the zero its block was filled with.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(field, digits.data(), std::min(digits.size(), width - 1));
}

// One ustar header; long names are split into the prefix field.
Outcome<std::array<char, BLOCK>> header(const std::string& name, char type, std::uint64_t size, const Json& entry,
                                        const std::string& link = {}) {
    std::array<char, BLOCK> h{};
    std::string prefix;
    std::string base = name;
    if (base.size() > 100) {
        // The prefix field holds 155 bytes and the name field 100, so the split is at the last
        // slash at or before index 155. A file name of 150 bytes with its last slash at index 60
        // gives a prefix of 60 and a base of 89; the slash is stored in neither, as readers put it
        // back.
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
    // A time that is missing or cannot be parsed is written as 0, the Unix epoch.
    put_octal(h.data() + 136, 12,
              static_cast<std::uint64_t>(parse_rfc3339(entry.value("mtime", "")).value_or(timespec{}).tv_sec));
    h[156] = type;
    std::memcpy(h.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    // The literal is in two pieces so that the zero byte and the digits "00" are not read as one
    // octal escape.
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(h.data() + 345, prefix.data(), prefix.size());
    // The checksum is defined over the header with its own field full of spaces, so this must come
    // after the other fields are set and before the sum.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) {
        sum += static_cast<unsigned char>(c);
    }
    // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal. A zero byte
    // follows them, and the last space from the fill stays in place.
    std::string checksum = fmt::format("{:06o}", sum);
    std::memcpy(h.data() + 148, checksum.data(), 6);
    h[154] = '\0';
    return h;
}

using Sink = std::function<Outcome<void>(std::string_view)>;

// Inverts the value on entry and on return, so a result can be passed back in to continue over the
// next bytes; a new checksum starts from 0. The table is built once, on the first call.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (char byte : bytes) {
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// Lowest byte first: 0x04034b50 in 4 bytes comes out as 50 4b 03 04. Past the eighth byte it adds
// zeros, since a shift by 64 or more would be undefined; callers use that to write a run of empty
// fields in one call.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
    }
}

// A gzip stream of stored (uncompressed) deflate blocks: the tool's tgz kind, its bytes left as they are.
class GzipSink {
public:
    explicit GzipSink(int fd) : fd_(fd) {}

    Outcome<void> start() {
        // The explicit length keeps the embedded zero bytes, at which a plain literal would end.
        std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        return write_all(fd_, header.data(), header.size());
    }
    // Checksum and size cover the bytes before framing, as the trailer needs. Only full blocks are
    // written here: 70000 bytes into an empty buffer write one block of 65535 and leave 4465
    // pending.
    Outcome<void> write(std::string_view bytes) {
        crc_ = crc32_update(crc_, bytes);
        size_ += bytes.size();
        pending_.append(bytes);
        while (pending_.size() >= BLOCK_MAX) {
            if (auto flushed = flush(BLOCK_MAX, false); !flushed) {
                return flushed;
            }
        }
        return {};
    }
    Outcome<void> finish() {
        // Runs even when nothing is pending, because the stream needs a block marked as last; that
        // block may have length 0.
        if (auto flushed = flush(pending_.size(), true); !flushed) {
            return flushed;
        }
        std::string trailer;
        put_le(trailer, crc_, 4);
        // The trailer holds the size modulo 2^32.
        put_le(trailer, size_ & 0xFFFFFFFFU, 4);
        return write_all(fd_, trailer.data(), trailer.size());
    }

private:
    // The largest length that fits the 16-bit field of a stored block.
    static constexpr std::size_t BLOCK_MAX = 65535;

    Outcome<void> flush(std::size_t length, bool last) {
        // The lowest bit marks the last block and the next two, zero, mean stored. Stored data
        // ends on a byte boundary, so each block header can start with a whole byte.
        std::string block(1, last ? '\x01' : '\x00');
        put_le(block, length, 2);
        // The format repeats the length with its bits inverted, as a check.
        put_le(block, ~length & 0xFFFF, 2);
        block.append(pending_, 0, length);
        pending_.erase(0, length);
        return write_all(fd_, block.data(), block.size());
    }

    int fd_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    std::string pending_;
};

using Visit = std::function<Outcome<void>(const Json& entry, const std::string& name, const ObjectRef& ref)>;

// Every entry below `entry` and itself, a folder before what it holds, each named by its path in the archive.
Outcome<void> walk_tree(const Repository& repository, const Json& entry, const std::string& name, const Visit& visit) {
    auto ref = parse_object_id(entry.value("obj", ""));
    if (!ref) {
        return failure(fmt::format("invalid object of entry \"{}\"", entry.value("name", "")));
    }
    // Returns here for a failed visit and for anything that is not a folder; only folders have a
    // listing to read.
    if (auto visited = visit(entry, name, *ref); !visited || entry.value("type", "") != "d") {
        return visited;
    }
    auto listing = repository.read_listing(ref->hash);
    if (!listing) {
        return std::unexpected(listing.error());
    }
    // Children of an unnamed root get their bare name, so no path starts with a slash.
    for (const Json& child : (*listing)["entries"]) {
        std::string child_name = child.value("name", "");
        if (auto walked =
                walk_tree(repository, child, name.empty() ? child_name : fmt::format("{}/{}", name, child_name), visit);
            !walked) {
            return walked;
        }
    }
    return {};
}

// Turns entries into headers, content and padding for the sink. It holds references to the
// repository and the throttle, which must outlive it.
class TarWriter {
public:
    TarWriter(const Repository& repository, Sink sink, Throttle& throttle)
        : repository_(repository), sink_(std::move(sink)), throttle_(throttle) {}

    Outcome<void> add(const Json& root, const std::string& root_name) {
        return walk_tree(repository_, root, root_name,
                         [this](const Json& entry, const std::string& name, const ObjectRef& ref) {
                             return add_one(entry, name, ref);
                         });
    }

    Outcome<void> finish() {
        // Two blocks of zeros mark the end of a tar archive.
        std::array<char, 2 * BLOCK> end{};
        return sink_(std::string_view(end.data(), end.size()));
    }

private:
    Outcome<void> add_one(const Json& entry, const std::string& name, const ObjectRef& ref) {
        std::string type = entry.value("type", "");
        if (type == "d") {
            // An unnamed root folder gets no header of its own; its children stand at the top
            // level.
            return name.empty() ? Outcome<void>() : block(header(name + "/", '5', 0, entry));
        }
        if (type == "s") {
            // The link's target is the content of its object. It goes into the header, so the size
            // is 0 and no data follows.
            auto link = repository_.read_object(ref.hash);
            return link ? block(header(name, '2', 0, entry, *link)) : std::unexpected(link.error());
        }
        // The header goes out before the content is read, so the size comes from the entry. The
        // object must yield exactly that many bytes, or the headers after it would not start on a
        // block boundary.
        std::uint64_t size = entry.value("size", std::uint64_t{0});
        if (auto written = block(header(name, '0', size, entry)); !written) {
            return written;
        }
        auto copied = repository_.read_file_object(ref, [&](std::string_view bytes) -> Outcome<void> {
            throttle_.account(bytes.size());
            return sink_(bytes);
        });
        if (!copied) {
            return copied;
        }
        std::array<char, BLOCK> padding{};
        // 700 bytes leave 188 in the last block and need 324 of padding; the outer modulo makes it
        // 0 for an exact multiple such as 1024.
        return sink_(std::string_view(padding.data(), (BLOCK - size % BLOCK) % BLOCK));
    }

    // Passes on a failed header's error, so callers can hand over the result of header unchecked.
    Outcome<void> block(const Outcome<std::array<char, BLOCK>>& h) {
        return h ? sink_(std::string_view(h->data(), h->size())) : std::unexpected(h.error());
    }

    const Repository& repository_;
    Sink sink_;
    Throttle& throttle_;
};

// A zip of stored entries, each followed by its data descriptor, then the central directory: the tool's zip kinds.
class ZipWriter {
public:
    ZipWriter(const Repository& repository, int fd, Throttle& throttle)
        : repository_(repository), fd_(fd), throttle_(throttle) {}

    Outcome<void> add(const Json& root, const std::string& root_name) {
        return walk_tree(repository_, root, root_name,
                         [this](const Json& entry, const std::string& name, const ObjectRef& ref) {
                             return add_one(entry, name, ref);
                         });
    }

    Outcome<void> finish() {
        std::string end;
        put_le(end, 0x06054b50, 4);
        put_le(end, 0, 4);
        put_le(end, count_, 2);
        put_le(end, count_, 2);
        put_le(end, central_.size(), 4);
        // Still the position where the central directory starts, because write advances it only
        // afterwards.
        put_le(end, offset_, 4);
        put_le(end, 0, 2);
        return write(central_ + end);
    }

private:
    Outcome<void> add_one(const Json& entry, const std::string& name, const ObjectRef& ref) {
        std::string type = entry.value("type", "");
        unsigned mode = static_cast<unsigned>(std::strtoul(entry.value("mode", "0644").c_str(), nullptr, 8));
        if (type == "d") {
            return name.empty() ? Outcome<void>() : stored(name + "/", 040000 | mode, "");
        }
        // The content is gathered in memory, since stored writes the header, data and descriptor
        // in one piece. For a symbolic link it is the target's text.
        std::string bytes;
        auto read = repository_.read_file_object(ref, [&](std::string_view chunk) -> Outcome<void> {
            throttle_.account(chunk.size());
            bytes.append(chunk);
            return {};
        });
        if (!read) {
            return read;
        }
        return stored(name, (type == "s" ? 0120000 : 0100000) | mode, bytes);
    }

    // The local header leaves checksum and sizes at zero and sets the flag that says a descriptor
    // follows the data. The real values go into that descriptor and into the central record, which
    // is kept until finish.
    Outcome<void> stored(const std::string& name, unsigned mode, std::string_view bytes) {
        constexpr std::uint16_t DATA_DESCRIPTOR = 0x0008;
        std::uint32_t crc = crc32_update(0, bytes);
        std::string local;
        put_le(local, 0x04034b50, 4);
        put_le(local, 20, 2);
        put_le(local, DATA_DESCRIPTOR, 2);
        put_le(local, 0, 2 + 2 + 2 + 4 + 4 + 4); // stored; time, date, crc and sizes follow in the descriptor
        put_le(local, name.size(), 2);
        put_le(local, 0, 2);
        local += name;
        std::string descriptor;
        put_le(descriptor, 0x08074b50, 4);
        put_le(descriptor, crc, 4);
        put_le(descriptor, bytes.size(), 4);
        put_le(descriptor, bytes.size(), 4);
        put_le(central_, 0x02014b50, 4);
        // The high byte names Unix as the creating system, which tells readers to take the file
        // mode from the external attributes below.
        put_le(central_, (3 << 8) | 20, 2);
        put_le(central_, 20, 2);
        put_le(central_, DATA_DESCRIPTOR, 2);
        put_le(central_, 0, 2 + 2 + 2);
        put_le(central_, crc, 4);
        put_le(central_, bytes.size(), 4);
        put_le(central_, bytes.size(), 4);
        put_le(central_, name.size(), 2);
        put_le(central_, 0, 2 + 2 + 2 + 2);
        // The Unix mode, type bits included, sits in the upper half: a regular file with 0644 is
        // 0100644, stored as 0x81A40000.
        put_le(central_, static_cast<std::uint64_t>(mode) << 16, 4);
        // Must be read before the write below, while it is still the position of this entry's
        // local header.
        put_le(central_, offset_, 4);
        central_ += name;
        ++count_;
        return write(local + std::string(bytes) + descriptor);
    }

    // All output of the zip passes through here, which keeps offset_ equal to the position in the
    // file.
    Outcome<void> write(const std::string& bytes) {
        offset_ += bytes.size();
        return write_all(fd_, bytes.data(), bytes.size());
    }

    const Repository& repository_;
    int fd_;
    Throttle& throttle_;
    std::string central_;
    std::uint64_t offset_ = 0;
    std::uint64_t count_ = 0;
};

} // namespace

// Kinds starting with "zip" share one writer, "tgz" wraps the tar in gzip, and any other kind
// gives a plain tar. An existing target is truncated, and after a failure the partial file is left
// in place.
Outcome<void> write_archive(const Repository& repository, const Json& root, const std::filesystem::path& target,
                            std::string_view kind, Throttle& throttle) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        return failure(fmt::format("unable to initialize output: unable to create output file: open {}: {}",
                                   target.string(), errno_text(errno)));
    }
    // A folder as root is unnamed, so its contents are at the top of the archive; a single file
    // keeps its own name.
    std::string name = root.value("type", "") == "d" ? "" : root.value("name", "");
    if (kind.starts_with("zip")) {
        ZipWriter zip(repository, fd.get(), throttle);
        auto added = zip.add(root, name);
        return added ? zip.finish() : added;
    }
    if (kind == "tgz") {
        GzipSink gzip(fd.get());
        TarWriter writer(
            repository, [&](std::string_view bytes) { return gzip.write(bytes); }, throttle);
        // The order matters: the gzip header first, then the tar with its end blocks, and last the
        // gzip finish, which flushes what is pending and adds the trailer. Each step is skipped
        // once one has failed.
        auto written = gzip.start();
        written = written ? writer.add(root, name) : written;
        written = written ? writer.finish() : written;
        return written ? gzip.finish() : written;
    }
    int out = fd.get();
    TarWriter writer(
        repository, [out](std::string_view bytes) { return write_all(out, bytes.data(), bytes.size()); }, throttle);
    auto added = writer.add(root, name);
    return added ? writer.finish() : added;
}

} // namespace hoardline::kopia_standin
