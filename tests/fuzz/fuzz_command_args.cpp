// The command argument reader over one description of every argument kind, as the dispatcher reads an invocation.
#include "commands/command_args.hpp"
#include "common/json_parser.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstdlib>

namespace {

// Built once and shared by all inputs. The keys and kinds must agree with the typed reads in the
// fuzz target below.
const hoardline::CommandDescription& every_kind() {
    static const hoardline::CommandDescription description{
        .name = "cmd_fuzz",
        .args = {{.key = "path", .kind = hoardline::ArgKind::Text},
                 {.key = "folder", .kind = hoardline::ArgKind::OptionalText},
                 {.key = "force", .kind = hoardline::ArgKind::Boolean},
                 {.key = "enabled", .kind = hoardline::ArgKind::OptionalBoolean},
                 {.key = "retention", .kind = hoardline::ArgKind::U32},
                 {.key = "since", .kind = hoardline::ArgKind::I64},
                 {.key = "paths", .kind = hoardline::ArgKind::TextList},
                 {.key = "vault", .kind = hoardline::ArgKind::Record, .record = "FuzzRecord"}},
    };
    return description;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = hoardline::parse_json(hoardline::fuzzing::input_text(data, size));
    // Text that is not JSON, or JSON that is not an object, is passed over, since the argument
    // reader is tried on objects only.
    if (!value || !value->is_object()) {
        return 0;
    }
    // Keeps just the number of members as the record's value: {"vault": {"a": 1, "b": 2}} stores
    // 2. The type stored in the std::any has to match the one asked for in the record read below.
    const hoardline::RecordArgReader record =
        [](const hoardline::JsonValue& v) -> hoardline::Result<hoardline::RecordArg> {
        if (!v.is_object()) {
            return hoardline::fail("expected an object");
        }
        return hoardline::RecordArg(std::in_place, std::any(v.size()));
    };
    auto args = hoardline::read_command_args(every_kind(), *value, record);
    if (args) {
        // Every declared argument read is there by its kind.
        (void)args->text("path");
        (void)args->optional_text("folder");
        (void)args->boolean("force");
        (void)args->optional_boolean("enabled");
        (void)args->u32("retention");
        (void)args->i64("since");
        (void)args->texts("paths");
        (void)args->record<std::size_t>("vault");
    } else if (args.error().message().empty()) {
        // A refused invocation must say why, so an empty message counts as a failure.
        std::abort();
    }
    return 0;
}
