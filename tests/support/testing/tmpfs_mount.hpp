#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>

namespace hoardline::test_support {

// A tmpfs mounted on a folder for one test, unmounted when it goes (lazily, so a test that failed midway cannot
// leave it busy). Mounting needs the right to mount; without it `mount` says why, for the test to skip.
class TmpfsMount {
public:
    static std::optional<TmpfsMount> mount(const std::filesystem::path& at, const std::string& options,
                                           std::string& why) {
        std::filesystem::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return std::nullopt;
        }
        return TmpfsMount(at);
    }
    TmpfsMount(TmpfsMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
    TmpfsMount& operator=(TmpfsMount&&) = delete;
    ~TmpfsMount() { unmount(); }

    // New options for the mounted tmpfs, its files kept (a full drive given more room); false with `why` otherwise.
    bool remount(const std::string& options, std::string& why) const {
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) != 0) {
            why = std::string("cannot remount the tmpfs: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    void unmount() {
        if (!at_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
            at_.clear();
        }
    }

private:
    explicit TmpfsMount(std::filesystem::path at) : at_(std::move(at)) {}
    std::filesystem::path at_;
};

} // namespace hoardline::test_support
