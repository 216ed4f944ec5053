/*
 * Prints one stored object to standard output, addressed by content ID or by object path. Both
 * commands open the connected repository first, turn the ID text into an ObjectRef, and check that
 * the object exists before writing anything, so a bad ID fails without output. Folder objects are
 * read as JSON and written in one piece. File objects are streamed through a sink that charges the
 * throttle before each write, so a slowed run pauses between pieces.
 */
#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/crypto.hpp"

#include <fmt/format.h>

namespace hoardline::kopia_standin {
namespace {

// Empty text passes, because all_of holds for an empty range; callers that need a hash check the
// length themselves.
bool is_hex_text(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A content ID as the tool reads one: an odd length means a one-letter prefix from g to z, then hex. So an
// object ID of a chunked file ("I…") is no content ID at all.
Outcome<ObjectRef> parse_content_id(std::string_view id) {
    // The order of the checks picks the message. "Ix" and 64 hex digits make 66 characters, an
    // even length, so the prefix check is skipped and the 'I' is reported as invalid byte U+0049.
    // "abc" is odd and fails on its prefix 'a', while "k" alone loses its prefix and ends as too
    // short.
    ObjectRef ref;
    std::string_view hash = id;
    if (id.size() % 2 == 1) {
        char prefix = id.front();
        if (prefix < 'g' || prefix > 'z') {
            return failure("error parsing content ID: invalid content prefix");
        }
        // Other letters are accepted but dropped from the hash, so a caller that cares has to look
        // at the original ID again.
        ref.directory = prefix == 'k';
        hash.remove_prefix(1);
    }
    if (auto bad = std::ranges::find_if(hash, [](char c) { return !is_hex_text(std::string_view(&c, 1)); });
        bad != hash.end()) {
        // Go's hex decoder names the first byte it cannot read.
        return failure(fmt::format("error parsing content ID: invalid content hash: encoding/hex: invalid byte: "
                                   "U+{:04X} '{}'",
                                   static_cast<unsigned char>(*bad), *bad));
    }
    if (hash.empty()) {
        return failure(fmt::format("error parsing content ID: id too short: \"{}\"", id));
    }
    ref.hash = std::string(hash);
    return ref;
}

// The indented form ends in a newline, the compact one does not. Invalid UTF-8 in names is
// replaced, since the default handler would throw.
Outcome<void> write_listing(Context& context, const Json& listing, bool pretty) {
    return context.out.write(pretty ? listing.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                    : listing.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

Outcome<void> run_content_show(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    const std::string& id = context.command.positionals[0];
    auto ref = parse_content_id(id);
    if (!ref) {
        return std::unexpected(ref.error());
    }
    Repository& repository = connected->repository;
    // A well-formed ID with a prefix other than k parses but names nothing stored here, so it gets
    // the same "not found" as an absent hash.
    bool known = is_lower_hex(ref->hash, 64) && (ref->directory || id.size() % 2 == 0);
    if (!known || !repository.open_object(ref->hash)) {
        return failure(fmt::format("error getting content {}: content not found", id));
    }
    if (ref->directory) {
        auto listing = repository.read_listing(ref->hash);
        return listing ? write_listing(context, *listing, context.command.has("json"))
                       : std::unexpected(listing.error());
    }
    if (context.command.has("json")) {
        return failure(fmt::format("content {} is not JSON", id));
    }
    // The indirect flag is never set on this path, so the hash of an index content prints the
    // index JSON itself and not the chunks it lists.
    return repository.read_file_object(*ref, [&](std::string_view bytes) -> Outcome<void> {
        context.throttle.account(bytes.size());
        return context.out.write(bytes);
    });
}

// "show OBJECT_ID[/NAME…]": a file object streamed whole, a folder object as its listing.
Outcome<void> run_show(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    const std::string& path = context.command.positionals[0];
    std::string first = path.substr(0, path.find('/'));
    auto ref = parse_object_id(first);
    // An ID of the tool's form that names nothing here is an object it cannot find.
    if ((!ref && is_hex_text(first) && first.size() % 2 == 0) ||
        (ref && !connected->repository.open_object(ref->hash))) {
        return failure(fmt::format("error opening object {0}: content {0} not found: object not found", first));
    }
    // Left for this message are texts of neither form, such as "xyz" or the odd-length "abc".
    if (!ref) {
        return failure(fmt::format("unable to parse ID: {0}: can't parse object ID {0}: malformed content ID: "
                                   "\"{1}\"",
                                   path, first));
    }
    Repository& repository = connected->repository;
    std::size_t start = first.size();
    // Here start is at a slash or at the end of the path. For "k<hash>/a//b" the slashes are at
    // 65, 67 and 68: the rounds give "a", an empty name that is skipped, then "b". A trailing
    // slash is therefore harmless, even after a file.
    while (start < path.size()) {
        std::size_t end = path.find('/', start + 1);
        std::string name = path.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end == std::string::npos ? path.size() : end;
        if (name.empty()) {
            continue;
        }
        if (!ref->directory) {
            return failure(
                fmt::format("unable to parse ID: {}: entry not found \"{}\": parent is not a directory", path, name));
        }
        auto listing = repository.read_listing(ref->hash);
        if (!listing) {
            return std::unexpected(listing.error());
        }
        std::optional<ObjectRef> child;
        for (const Json& entry : (*listing)["entries"]) {
            if (entry.value("name", "") == name) {
                child = parse_object_id(entry.value("obj", ""));
            }
        }
        // An entry whose "obj" is no valid object ID ends here too, like a missing name.
        if (!child) {
            return failure(fmt::format("unable to parse ID: {}: error reading directory: entry not found", path));
        }
        ref = child;
    }
    if (ref->directory) {
        auto listing = repository.read_listing(ref->hash);
        return listing ? write_listing(context, *listing, false) : std::unexpected(listing.error());
    }
    // Pieces written before a read fails stay written; the failure then shows in the returned
    // outcome.
    auto copied = repository.read_file_object(*ref, [&](std::string_view bytes) -> Outcome<void> {
        context.throttle.account(bytes.size());
        return context.out.write(bytes);
    });
    return with_prefix(std::move(copied), "unable to copy data");
}

} // namespace hoardline::kopia_standin
