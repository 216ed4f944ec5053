// Backup folders and the folders that backup profiles own.

#include "fake_service/routes.hpp"

#include <algorithm>

namespace hoardline::fake {

namespace {

// Serves the calls that list, create and delete folders, move backups between them and tie a
// folder to a backup profile. Folders are flat records keyed by full path, so nesting exists only
// in the path text, and a backup is filed through the "folder" member of its manifest entry.
// Ownership is kept twice, as profile id to path in profile_folders and as profile fields on the
// folder record, and the handlers have to keep the two in step. Each handler works on the service
// that caller_service picks for the call and validates its input before changing anything.
constexpr std::string_view ROOT = "/";

// True for the folder itself and whatever lies below it. The slash check keeps siblings out:
// "/a/b" is inside "/a", but "/ab" is not. It does not work for the root, since "/a" has no slash
// after its first character, so callers must deal with "/" beforehand.
bool inside(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// The root contributes no text of its own, otherwise "/" and "Photos" would give "//Photos"
// instead of "/Photos".
std::string child_path(std::string_view parent, std::string_view name) {
    std::string path(parent == ROOT ? "" : parent);
    path += '/';
    path += name;
    return path;
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

Json folder_json(const FolderRecord& folder) {
    // An unowned folder still has both profile keys, with null as their value.
    return Json{{"path", folder.path},
                {"managed", folder.profile_id.has_value()},
                {"profileId", folder.profile_id ? Json(*folder.profile_id) : Json()},
                {"profileName", folder.profile_name ? Json(*folder.profile_name) : Json()}};
}

bool known_folder(const Service& service, std::string_view path) {
    // The root has no record in the map, so it needs its own test.
    return path == ROOT || service.folders.contains(std::string(path));
}

Reply list_folders(FakeState& state, const Call& call) {
    Json folders = Json::array();
    for (const auto& [path, folder] : caller_service(state, call).folders) {
        folders.push_back(folder_json(folder));
    }
    return json_reply(200, Json{{"folders", folders}});
}

Reply create_folder(FakeState& state, const Call& call) {
    // A body that cannot be read as an object becomes an empty one and then fails the name check
    // below with a 400.
    auto body = body_object(call.request).value_or(Json::object());
    auto name = text_member(body, "name");
    auto parent = text_member(body, "parentFolder");
    // A slash in the name is refused because it would turn one new folder into a nested path whose
    // middle part was never created.
    if (!name || trimmed(*name).empty() || name->find('/') != std::string::npos || !parent) {
        return api_error(400, "invalid_folder_name", "A folder needs a name without \"/\" and a parent folder");
    }
    Service& service = caller_service(state, call);
    if (!known_folder(service, *parent)) {
        return api_error(404, "folder_not_found", "The parent folder does not exist");
    }
    std::string path = child_path(*parent, *name);
    if (service.folders.contains(path)) {
        return api_error(409, "folder_exists", "A folder with that name already exists");
    }
    service.folders[path] = FolderRecord{path};
    return json_reply(201, Json{{"folder", folder_json(service.folders[path])}});
}

Reply move_backup(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto key = text_member(body, "key");
    auto destination = text_member(body, "destinationFolder");
    if (!key || !destination) {
        return api_error(400, "invalid_request", "key and destinationFolder are required");
    }
    Service& service = caller_service(state, call);
    if (manifest_entry(service, *key) == nullptr) {
        return api_error(404, "snapshot_not_found", "No backup with that key");
    }
    if (!known_folder(service, *destination)) {
        return api_error(404, "folder_not_found", "The destination folder does not exist");
    }
    // Moving rewrites the entry's folder and nothing else. The key and destination were checked
    // above, so the catalogue is unchanged when either is unknown.
    for (auto& entry : service.manifest) {
        if (text_member(entry, "id") == *key) {
            entry["folder"] = *destination;
        }
    }
    return json_reply(200, Json{{"key", *key}, {"folder", *destination}});
}

Reply delete_folder(FakeState& state, const Call& call) {
    if (!call.request.has_param("path")) {
        return api_error(400, "invalid_request", "The path query parameter is required");
    }
    std::string path = call.request.get_param_value("path");
    // Has to come before the calls to inside, which cannot handle the root.
    if (path.empty() || path == ROOT) {
        return api_error(400, "root_folder", "The root backup folder cannot be deleted");
    }
    Service& service = caller_service(state, call);
    // Forgetting a folder that still files backups would hide them from every listing.
    bool holds_backups = std::ranges::any_of(service.manifest, [&](const Json& entry) {
        // An entry without a folder counts as filed in the root, which is never inside the path
        // being deleted. A backup in "/a/b" does block deleting "/a".
        return inside(text_member(entry, "folder").value_or(std::string(ROOT)), path);
    });
    if (holds_backups) {
        return api_error(409, "folder_not_empty", "The folder still holds backups");
    }
    // Subfolders go along with the folder: deleting "/a" also drops "/a/b" but keeps "/ab". A path
    // that is not known removes nothing and still gets the 204.
    std::erase_if(service.folders, [&](const auto& entry) { return inside(entry.first, path); });
    // Without this a profile would still be bound to the deleted path, and organizing it again
    // would bring that folder back instead of choosing one afresh.
    std::erase_if(service.profile_folders, [&](const auto& entry) { return inside(entry.second, path); });
    return no_content();
}

// A path is taken only when another profile owns it; an existing folder without an owner is handed
// out and so adopted. If "/Docs" and "/Docs (2)" both have owners, the result is "/Docs (3)".
std::string free_profile_folder(const Service& service, const std::string& base) {
    std::string path = base;
    for (int suffix = 2; service.folders.contains(path) && service.folders.at(path).profile_id; ++suffix) {
        path = base + " (" + std::to_string(suffix) + ")";
    }
    return path;
}

Reply organize_profile_folder(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto profile_id = text_member(body, "profileId");
    auto profile_name = text_member(body, "profileName");
    if (!profile_id || profile_id->empty() || !profile_name || trimmed(*profile_name).empty()) {
        return api_error(400, "invalid_request", "profileId and profileName are required");
    }
    Service& service = caller_service(state, call);
    auto owned = service.profile_folders.find(*profile_id);
    std::string path;
    if (owned != service.profile_folders.end()) {
        path = owned->second; // a profile keeps its folder when it is renamed
    } else {
        std::string name = trimmed(*profile_name);
        // A profile folder lies directly under the root, so a profile named "A/B" gets "/A-B" and
        // not a folder B inside A.
        std::ranges::replace(name, '/', '-');
        path = free_profile_folder(service, child_path(ROOT, name));
        service.profile_folders[*profile_id] = path;
    }
    // Written in both cases: it claims a newly chosen folder, and after a rename it updates the
    // profile name while the path stays.
    service.folders[path] = FolderRecord{path, profile_id, profile_name};
    return json_reply(200, Json{{"folder", path}});
}

Reply detach_profile_folder(FakeState& state, const Call& call) {
    std::string profile_id = call.request.matches[1];
    Service& service = caller_service(state, call);
    auto owned = service.profile_folders.find(profile_id);
    if (owned != service.profile_folders.end()) {
        auto folder = service.folders.find(owned->second);
        if (folder != service.folders.end()) {
            // The folder and its backups stay; only the owner is cleared. That makes the path free
            // for another profile with the same name.
            folder->second.profile_id.reset();
            folder->second.profile_name.reset();
        }
        // Erased last because owned->second is still needed to find the folder. A profile that
        // owns nothing gets the same 204.
        service.profile_folders.erase(owned);
    }
    return no_content();
}

} // namespace

// Records a path together with its ancestors: "/a/b/c" adds "/a", "/a/b" and "/a/b/c". The root,
// an empty path and one without a leading slash are ignored.
void remember_folder(Service& service, const std::string& path) {
    if (path.empty() || path == ROOT || path.front() != '/') {
        return;
    }
    // The search starts at 1 to step over the leading slash. try_emplace leaves existing records
    // alone, so a folder owned by a profile keeps its owner.
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        service.folders.try_emplace(path.substr(0, slash), FolderRecord{path.substr(0, slash)});
    }
    service.folders.try_emplace(path, FolderRecord{path});
}

// The group in the last pattern takes one path segment without a slash, and detach_profile_folder
// reads it as matches[1]; changing the groups means changing that index.
std::vector<Route> folder_routes() {
    return {
        Route{"GET", "/backup/folders", true, list_folders},
        Route{"POST", "/backup/create-folder", true, create_folder},
        Route{"POST", "/backup/move", true, move_backup},
        Route{"DELETE", "/backup/folders", true, delete_folder},
        Route{"POST", "/backup/profile-folders", true, organize_profile_folder},
        Route{"DELETE", R"(/backup/profile-folders/([^/]+))", true, detach_profile_folder},
    };
}

} // namespace hoardline::fake
