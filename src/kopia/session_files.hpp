#pragma once

#include <filesystem>
#include <memory>

namespace hoardline {

// A hold on one repository session's folder (kopia_session_dir): Kopia's connection file, which carries the
// session's storage keys, and its cache. Holds on one folder are shared; when the last one goes, the folder goes
// with everything in it. The connection cache keeps one while it keeps the session, and so does every piece of
// work that connected with it.
class KopiaSessionFiles {
public:
    explicit KopiaSessionFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~KopiaSessionFiles();
    KopiaSessionFiles(const KopiaSessionFiles&) = delete;
    KopiaSessionFiles& operator=(const KopiaSessionFiles&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

using KopiaSessionHold = std::shared_ptr<const KopiaSessionFiles>;

// The hold on the folder: the one already held when there is one, else a new one. Never fails and touches no
// file; Kopia's runs make the folder.
KopiaSessionHold hold_session_files(const std::filesystem::path& dir);

} // namespace hoardline
