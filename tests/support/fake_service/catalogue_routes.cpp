// The snapshot catalogue (the Kopia manifest) and retention.

#include "fake_service/routes.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace hoardline::fake {

namespace {

constexpr std::string_view PROFILE_HEADER = "X-Hoardline-Profile-Id";
constexpr std::string_view KEEP_LATEST_HEADER = "X-Hoardline-Keep-Latest";

// An entry without an unsigned value under the key adds nothing, so a sparse manifest still gives
// a total.
std::uint64_t member_total(const Service& service, std::string_view key) {
    std::uint64_t total = 0;
    for (const auto& entry : service.manifest) {
        if (auto value = unsigned_member(entry, key)) {
            total += *value;
        }
    }
    return total;
}

// The whole text must be one number: "12" gives 12, while "", "-1", " 7", "12a" and a value beyond
// 64 bits give nothing. from_chars alone would accept "12a" and stop at the a, hence the test on
// end.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool snapshot_shaped(const Json& entry) {
    return entry.is_object() && text_member(entry, "id").has_value();
}

// Entries of a profile get the next numbers of that profile, oldest first; a number is never given twice,
// even after the entry that carried it was removed.
void number_versions(Service& service, Json& entries) {
    // The pointers stay valid because entries gains and loses no elements here; only members
    // inside an element are added.
    std::vector<Json*> unnumbered;
    for (auto& entry : entries) {
        auto profile = text_member(entry, "profileId");
        if (!profile) {
            continue;
        }
        // This pass must finish before any number is given out, since an entry further on may
        // carry a higher one. With a last number of 3 and an upload carrying 5 and one null, last
        // rises to 5 and the null becomes 6.
        if (auto number = unsigned_member(entry, "versionNumber")) {
            auto& last = service.last_version_number[*profile];
            last = std::max(last, *number);
        } else if (!entry.contains("versionNumber") || entry["versionNumber"].is_null()) {
            unnumbered.push_back(&entry);
        }
    }
    // Start times are compared as text, so they must be in a format that sorts by time. A missing
    // one sorts first, and equal ones keep their upload order. Profiles are mixed in this list,
    // which does no harm because each has its own counter.
    std::ranges::stable_sort(unnumbered, {},
                             [](const Json* entry) { return text_member(*entry, "startTime").value_or(""); });
    for (Json* entry : unnumbered) {
        (*entry)["versionNumber"] = ++service.last_version_number[*text_member(*entry, "profileId")];
    }
}

Reply fetch_manifest(FakeState& state, const Call& call) {
    return json_reply(200, caller_service(state, call).manifest);
}

Reply upload_manifest(FakeState& state, const Call& call) {
    // With exceptions turned off, a broken body gives a discarded value and so a 400; a throw
    // would end as the 500 in serve.
    Json entries = Json::parse(call.request.body, nullptr, false);
    // all_of is true for an empty array, so uploading [] is accepted and empties the catalogue.
    if (entries.is_discarded() || !entries.is_array() || !std::ranges::all_of(entries, snapshot_shaped)) {
        return api_error(400, "invalid_manifest", "The manifest must be a JSON array of snapshots with an id");
    }
    bool has_profile = call.request.has_header(std::string(PROFILE_HEADER).c_str());
    bool has_keep = call.request.has_header(std::string(KEEP_LATEST_HEADER).c_str());
    std::string profile_id = call.request.get_header_value(std::string(PROFILE_HEADER).c_str());
    auto keep_latest = decimal(call.request.get_header_value(std::string(KEEP_LATEST_HEADER).c_str()));
    // Either both headers are present or neither is. A count that is not a plain decimal is
    // refused too, and so is an empty profile id.
    if (has_profile != has_keep || (has_profile && (profile_id.empty() || !keep_latest))) {
        return api_error(400, "invalid_profile_headers", "The profile id and keep-latest count go together");
    }

    // State is touched only from here on, so a refused upload changes neither the manifest nor a
    // keep-latest count.
    Service& service = caller_service(state, call);
    store_manifest(service, std::move(entries));
    if (has_profile) {
        service.keep_latest[profile_id] = *keep_latest;
    }
    return json_reply(200, Json{{"snapshots", service.manifest.size()}});
}

Reply enforce_retention(FakeState& state, const Call& call) {
    Service& service = caller_service(state, call);
    // Each call uses up one scripted advice, in the order they were queued; with none left the
    // defaults answer false to both.
    RetentionAdvice advice;
    if (!service.retention_advice.empty()) {
        advice = service.retention_advice.front();
        service.retention_advice.pop_front();
    }
    // The program prunes to each profile's count itself; the service has nothing of its own to prune.
    return json_reply(200, Json{{"prunedCount", 0},
                                {"usage", manifest_bytes(service)},
                                {"pressureLevel", "normal"},
                                {"maintenanceRecommended", advice.maintenance_recommended},
                                {"maintenanceUrgent", advice.maintenance_urgent}});
}

} // namespace

// Replaces the whole manifest, and counts as ingress only the entries whose id the old one lacked.
// If it held a with size 10 and the new one holds a and b with sizes 10 and 5, ingress grows by 5.
// The known ids must therefore be gathered before the old manifest is overwritten.
void store_manifest(Service& service, Json entries) {
    std::set<std::string> known;
    for (const auto& entry : service.manifest) {
        known.insert(text_member(entry, "id").value_or(""));
    }
    number_versions(service, entries);
    for (const auto& entry : entries) {
        if (!known.contains(text_member(entry, "id").value_or(""))) {
            service.ingress_bytes += unsigned_member(entry, "size").value_or(0);
        }
        if (auto folder = text_member(entry, "folder")) {
            remember_folder(service, *folder);
        }
    }
    // The move comes last because the loop above still reads entries.
    service.manifest = std::move(entries);
}

std::uint64_t manifest_bytes(const Service& service) {
    return member_total(service, "size");
}

std::uint64_t manifest_files(const Service& service) {
    return member_total(service, "fileCount");
}

// The pointer leads into the manifest itself, so a caller can edit the entry, but it is good only
// until store_manifest replaces the array. An entry without a text id never matches.
Json* manifest_entry(Service& service, std::string_view snapshot_id) {
    for (auto& entry : service.manifest) {
        if (text_member(entry, "id") == snapshot_id) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<Route> catalogue_routes() {
    return {
        Route{"GET", "/backup/kopia-manifest", true, fetch_manifest},
        Route{"POST", "/backup/kopia-manifest", true, upload_manifest},
        Route{"POST", "/backup/enforce-retention", true, enforce_retention},
    };
}

} // namespace hoardline::fake
