#pragma once

// The arguments the page sends with the commands many road tests call, filled with a test's values, and the
// look-ups those tests make through the host.

#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/host_client.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace hoardline::test_support {

// cmd_byos_add_vault's `input` for a folder vault, as the vault form sends it: empty texts for the bucket fields.
inline HostJson folder_vault_input(const std::filesystem::path& folder) {
    return {{"label", "USB drive"},
            {"provider", "filesystem"},
            {"endpoint", folder.string()},
            {"region", ""},
            {"bucket", ""},
            {"prefix", ""},
            {"accessKeyId", ""},
            {"secretAccessKey", ""}};
}

// cmd_create_profile's arguments: `source` backed up into the vault, three restore points kept, no folder.
inline HostJson backup_profile_args(const std::string& vault_id, const std::filesystem::path& source,
                                    const HostJson& schedule = nullptr) {
    return {{"name", "To " + vault_id.substr(0, 8)},
            {"sourcePath", source.string()},
            {"schedule", schedule},
            {"retention", 3},
            {"folder", nullptr},
            {"vaultId", vault_id}};
}

// "mysql://USER@HOST:PORT" of the server's test user.
inline std::string connection_url(const MariadbServer& server) {
    return "mysql://" + server.user() + "@" + server.host() + ":" + std::to_string(server.port());
}

// cmd_create_database_profile's arguments: the server's sample database with its create statements, without
// users and grants.
inline HostJson database_profile_args(const std::string& name, const MariadbServer& server,
                                      const std::string& dump_tool, const std::string& client_tool,
                                      const HostJson& schedule = nullptr) {
    return {{"name", name},
            {"connectionUrl", connection_url(server)},
            {"password", server.password()},
            {"dumpExecutable", dump_tool},
            {"clientExecutable", client_tool},
            {"selectionMode", "databases"},
            {"databases", {server.database()}},
            {"tables", HostJson::array()},
            {"includeNewDatabases", false},
            {"includeCreateStatements", true},
            {"includeUsersAndGrants", false},
            {"schedule", schedule}};
}

// The vault of that id as cmd_byos_list_vaults lists it; null when it is not listed.
inline HostJson listed_vault(const TestHostProcess& host, const std::string& id) {
    auto listed = invoke_ok(host, "cmd_byos_list_vaults", HostJson::object());
    EXPECT_TRUE(listed) << listed.error().full_text();
    for (const HostJson& vault : listed.value_or(HostJson::array())) {
        if (vault["id"] == id) {
            return vault;
        }
    }
    return HostJson();
}

// The ids of a customer vault's restore points, as cmd_byos_list_snapshots lists them.
inline std::set<std::string> restore_point_ids(const TestHostProcess& host, const std::string& vault_id) {
    auto points = invoke_ok(host, "cmd_byos_list_snapshots", {{"vaultId", vault_id}});
    EXPECT_TRUE(points) << points.error().full_text();
    std::set<std::string> ids;
    for (const HostJson& point : points.value_or(HostJson::array())) {
        ids.insert(point["id"].get<std::string>());
    }
    return ids;
}

} // namespace hoardline::test_support
