/*
 * Turns the discovered tool pairs into a JSON array, one object for each pair, in camelCase keys.
 */
#include "records/database_tool.hpp"

#include "common/json_writer.hpp"

namespace hoardline {
namespace {

JsonValue database_tool_to_value(const DatabaseTool& tool) {
    RecordWriter out;
    out.field("id", tool.id).field("label", tool.label).field("vendor", tool.vendor).field("version", tool.version);
    out.field("dumpExecutable", tool.dump_executable).field("clientExecutable", tool.client_executable);
    out.field("supportsUserGrants", tool.supports_user_grants);
    return std::move(out).value();
}

} // namespace

JsonValue database_tools_to_json(const std::vector<DatabaseTool>& tools) {
    // The per-tool converter is handed over as a function, so a new key is added there and not
    // here.
    return to_json_value(tools, database_tool_to_value);
}

} // namespace hoardline
