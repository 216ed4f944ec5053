/*
 * Builds the replies and reads the request members that the route tables share. Parsing reports
 * bad input as an empty optional instead of throwing, so a handler can turn it into its own 400
 * answer.
 */
#include "fake_service/routes.hpp"

namespace hoardline::fake {

Reply json_reply(int status, const Json& body) {
    return Reply{status, body.dump()};
}

Reply api_error(int status, std::string_view code, std::string_view message) {
    return json_reply(status, Json{{"error", code}, {"message", message}});
}

Reply no_content() {
    // The empty content type replaces the JSON default of Reply, as there is no body to describe.
    return Reply{204, "", ""};
}

std::optional<Json> body_object(const httplib::Request& request) {
    Json value = Json::parse(request.body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    // The parser marks only non-negative integers as unsigned, so -1, 1.5 and "1" all give
    // nothing.
    if (found == object.end() || !found->is_number_unsigned()) {
        return std::nullopt;
    }
    return found->get<std::uint64_t>();
}

Account& caller_account(FakeState& state, const Call& call) {
    // Needs an authenticated route: `caller` is empty on the others.
    return *state.account(call.caller->user_id);
}

Service& caller_service(FakeState& state, const Call& call) {
    return *state.service(call.caller->service_id);
}

std::string workspace_id(std::uint64_t service_id) {
    return "service:" + std::to_string(service_id);
}

} // namespace hoardline::fake
