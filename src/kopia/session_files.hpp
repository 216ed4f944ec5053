#pragma once

#include <filesystem>
#include <memory>

namespace hoardline {

struct SessionFolderRegistry;

// A hold on one repository session's folder (kopia_session_dir): Kopia's connection file, which carries the
// session's storage keys, and its cache. Holds on one folder are shared; when the last one goes, the folder goes
// with everything in it. The connection cache keeps one while it keeps the session, and so does every piece of
// work that connected with it.
class KopiaSessionFiles {
public:
    KopiaSessionFiles(std::filesystem::path dir, std::shared_ptr<SessionFolderRegistry> registry)
        : dir_(std::move(dir)), registry_(std::move(registry)) {}
    ~KopiaSessionFiles();
    KopiaSessionFiles(const KopiaSessionFiles&) = delete;
    KopiaSessionFiles& operator=(const KopiaSessionFiles&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    // Kept by every hold: a hold given up after its engine is gone still finds it.
    std::shared_ptr<SessionFolderRegistry> registry_;
};

using KopiaSessionHold = std::shared_ptr<const KopiaSessionFiles>;

// One engine's held session folders (`Engine::session_folders`), used only through hold_session_files. Safe
// from any thread.
class KopiaSessionFolders {
public:
    KopiaSessionFolders();
    KopiaSessionFolders(const KopiaSessionFolders&) = delete;
    KopiaSessionFolders& operator=(const KopiaSessionFolders&) = delete;

private:
    friend KopiaSessionHold hold_session_files(KopiaSessionFolders&, const std::filesystem::path&);
    friend void remove_unheld_session_files(KopiaSessionFolders&, const std::filesystem::path&);

    std::shared_ptr<SessionFolderRegistry> registry_;
};

// The hold on the folder: the one already held in `folders` when there is one, else a new one. Never fails and
// touches no file; Kopia's runs make the folder.
KopiaSessionHold hold_session_files(KopiaSessionFolders& folders, const std::filesystem::path& dir);

// Removes the session folders (named as kopia_session_dir names them) directly inside one repository's folder
// (kopia_repository_dir) that `folders` holds none of, with everything in them, and then that folder when it is
// left empty. Nothing else is touched and no link is followed. Never fails; what cannot be removed stays.
void remove_unheld_session_files(KopiaSessionFolders& folders, const std::filesystem::path& repository_dir);

// The same for every repository's folder under the data folder's kopia_repositories_dir: the session folders a
// program that ended without giving up its holds left behind.
void sweep_unheld_session_files(KopiaSessionFolders& folders, const std::filesystem::path& data_dir);

} // namespace hoardline
