/*
 * Writes the desktop entry that starts a program at login. enable_autostart resolves the entry's
 * path from the environment, creates its directory, builds the text with the program path escaped,
 * and hands both to the atomic writer; the first step that fails ends the call with its message.
 * running_program_path gets its path from the kernel's link to the running executable.
 */
#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hoardline {
namespace {

// The temporary file sits in the target's own directory because rename cannot cross file systems.
// Its name carries the process id, so two running processes do not share one: app.desktop written
// by process 42 goes through .app.desktop.42.tmp.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    const auto temp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return failf("Cannot write {}: {}", temp.string(), std::strerror(errno));
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as a failure too, or the loop might never end.
        if (n <= 0) {
            // Saved first, since close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return failf("Cannot write {}: {}", temp.string(), std::strerror(err));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data is flushed before the rename, so that after a crash the final name does not lead to
    // an empty file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failf("Cannot write {}: {}", temp.string(), std::strerror(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failf("Cannot write {}: {}", path.string(), std::strerror(err));
    }
    return {};
}

} // namespace

Result<std::filesystem::path> autostart_entry_path(std::string_view app_id) {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return fail("HOME is not set");
    }
    return config / "autostart" / fmt::format("{}.desktop", app_id);
}

// Two passes: a dollar sign becomes \$ after quoting and \\$ after string escaping, and a single
// backslash ends as four.
std::string desktop_exec_argument(std::string_view arg) {
    // Quoting rule first, as the reader undoes it last.
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        // A lone percent sign would start a field code in an Exec line, so 50% is written as 50%%.
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    // Then the escapes of a string value.
    std::string out;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program) {
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={} {}\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       name, desktop_exec_argument(program.string()), MINIMIZED_ARG);
}

Status enable_autostart(std::string_view app_id, std::string_view name, const std::filesystem::path& program) {
    auto path = autostart_entry_path(app_id);
    if (!path) {
        return fail(path.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        return failf("Cannot create {}: {}", path->parent_path().string(), ec.message());
    }
    return write_file_atomically(*path, autostart_entry_text(name, program));
}

Result<std::filesystem::path> running_program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return failf("Cannot find the running program: {}", ec.message());
    }
    constexpr std::string_view DELETED = " (deleted)";
    std::string text = path.string();
    // Linux adds this suffix to the link's target once the file is unlinked or replaced; "/opt/app
    // (deleted)" becomes "/opt/app".
    if (text.ends_with(DELETED)) {
        text.resize(text.size() - DELETED.size());
    }
    return std::filesystem::path(text);
}

} // namespace hoardline
