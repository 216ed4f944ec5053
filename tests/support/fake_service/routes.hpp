#pragma once

// The routes of the fake service, one table per area, and the small helpers they share.

#include "fake_service/fake_state.hpp"

#include <functional>
#include <httplib.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::fake {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Sent in chunks without a length, or with a length longer than the body before the connection is cut.
    bool unsized = false;
    std::optional<std::size_t> announced_length;
};

Reply json_reply(int status, const Json& body);
// The service's error body: {"error": code, "message": sentence}.
Reply api_error(int status, std::string_view code, std::string_view message);
Reply no_content();

// One call as a route sees it; `caller` is set on authenticated routes once the bearer was accepted.
struct Call {
    const httplib::Request& request;
    std::optional<Caller> caller;
};

struct Route {
    std::string method;
    std::string pattern; // an httplib path pattern (a regular expression)
    bool authenticated = true;
    std::function<Reply(FakeState&, const Call&)> handle;
};

std::vector<Route> auth_routes();
std::vector<Route> vault_routes();
std::vector<Route> catalogue_routes();
std::vector<Route> folder_routes();
std::vector<Route> repository_routes();
std::vector<Route> account_routes();
std::vector<Route> report_routes();
std::vector<Route> organization_routes();
std::vector<Route> settings_routes();
std::vector<Route> update_routes();

// The request body as a JSON object, or nothing when it is not one.
std::optional<Json> body_object(const httplib::Request& request);
std::optional<std::string> text_member(const Json& object, std::string_view key);
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key);

// A workspace's id as the service spells it: "service:<id>".
std::string workspace_id(std::uint64_t service_id);

// Replaces the catalogue: numbers new profile entries, counts their bytes in and files their folders.
void store_manifest(Service& service, Json entries);
// Totals over the service's snapshot catalogue.
std::uint64_t manifest_bytes(const Service& service);
std::uint64_t manifest_files(const Service& service);
// Adds a folder and every folder above it; the root and empty paths are ignored.
void remember_folder(Service& service, const std::string& path);
// The catalogue entry with that snapshot identifier, or nothing.
Json* manifest_entry(Service& service, std::string_view snapshot_id);

// The settings as GET /account/settings answers them: the webhook URL never shown, only whether one is stored.
Json settings_json(const StoredSettings& settings);

// The caller's account and service; both exist for every accepted bearer.
Account& caller_account(FakeState& state, const Call& call);
Service& caller_service(FakeState& state, const Call& call);

} // namespace hoardline::fake
