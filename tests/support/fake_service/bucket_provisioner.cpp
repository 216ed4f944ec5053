/*
 * Writes the on-disk list of key pairs that a bucket accepts. provision_bucket makes the folder
 * first, because both the key file and its temporary sibling are created inside it, then joins the
 * lines in memory and hands them to write_private_file. File system errors come back as text in
 * the expected, naming the path concerned.
 */
#include "fake_service/bucket_provisioner.hpp"

#include "fake_service/bucket_layout.hpp"
#include "fake_service/token_text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline::fake {

namespace fs = std::filesystem;

namespace {

// The temporary file sits beside its target because a rename is atomic only within one file
// system. O_EXCL makes a name that is already taken an error instead of overwriting that file.
std::expected<void, std::string> write_private_file(const fs::path& path, const std::string& content) {
    fs::path temporary = path;
    temporary += "." + random_text(8, "abcdefghijklmnopqrstuvwxyz0123456789") + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected("cannot create " + temporary.string() + ": " + std::strerror(errno));
    }
    // The umask can remove bits from the mode given to open, so the mode is set again explicitly.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t written = 0; ok && written < content.size();) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; 0 or
        // -1 ends it as a failure.
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The calls stand left of && so that they run even after a failed write; otherwise the
    // descriptor would stay open.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is copied before unlink, which may change errno.
        std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    return {};
}

} // namespace

std::expected<void, std::string> provision_bucket(const fs::path& root, const std::string& endpoint_host,
                                                  const std::string& bucket,
                                                  const std::vector<const IssuedRepoSession*>& accepted) {
    fs::path folder = standin::bucket_folder(root, endpoint_host, bucket);
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) {
        // create_directories leaves the mode of an existing folder alone, so it is set on every
        // call.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    if (error) {
        return std::unexpected("cannot create " + folder.string() + ": " + error.message());
    }
    std::string lines;
    // An empty list gives an empty file, which withdraws every earlier pair.
    for (const IssuedRepoSession* session : accepted) {
        lines += standin::access_key_line(session->access_key_id, session->secret_access_key);
        lines += '\n';
    }
    return write_private_file(standin::access_keys_file(root, endpoint_host, bucket), lines);
}

} // namespace hoardline::fake
