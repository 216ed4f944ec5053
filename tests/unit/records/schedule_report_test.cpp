/*
 * Checks that one schedule report can be written in two key orders. The same record goes through
 * schedule_report_to_value, which keeps the order of its fields, and through
 * serialize_schedule_report, which yields the keys sorted by name. Both results pass through
 * write_json, so a difference between the texts comes from the conversion and not from the writer.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/schedule_report.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

struct ReportCase {
    const char* name;
    ScheduleReport report;
    // Both texts carry the same keys and values; a new field has to be added to each, at its own
    // place.
    std::string in_field_order;
    std::string sorted;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteScheduleReport : public testing::TestWithParam<ReportCase> {};

TEST_P(WriteScheduleReport, WritesBothForms) {
    // Field order starts with `profileId` and ends with `enabled`.
    EXPECT_EQ(write_json(schedule_report_to_value(GetParam().report)), GetParam().in_field_order);
    // Sorting moves `enabled` to the front and `times` to the end, but leaves the entries inside
    // `times` in their order.
    EXPECT_EQ(write_json(serialize_schedule_report(GetParam().report)), GetParam().sorted);
}

// Between them the rows cover both profile kinds and show each optional field once filled and once
// empty. An empty one is written as null and its key stays. The second row also uses an empty
// `times` list and the largest 32-bit retry count, 4294967295, which must not turn negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteScheduleReport,
    testing::Values(
        ReportCase{"FileProfileThatNeverFailed",
                   {"p1",
                    ScheduleProfileKind::File,
                    {"08:00", "20:30"},
                    2,
                    "2026-03-01T08:00:00+01:00",
                    std::nullopt,
                    0,
                    "scheduled",
                    std::nullopt,
                    true},
                   R"({"profileId":"p1","profileKind":"file","times":["08:00","20:30"],"intervalDays":2,)"
                   R"("nextRunAt":"2026-03-01T08:00:00+01:00","retryAt":null,"retryCount":0,"state":"scheduled",)"
                   R"("lastErrorCode":null,"enabled":true})",
                   R"({"enabled":true,"intervalDays":2,"lastErrorCode":null,"nextRunAt":"2026-03-01T08:00:00+01:00",)"
                   R"("profileId":"p1","profileKind":"file","retryAt":null,"retryCount":0,"state":"scheduled",)"
                   R"("times":["08:00","20:30"]})"},
        ReportCase{"RetryingDatabaseProfile",
                   {"d1",
                    ScheduleProfileKind::Database,
                    {},
                    0,
                    std::nullopt,
                    "2026-03-01T08:05:00+00:00",
                    4294967295U,
                    "retrying",
                    "dump_failed",
                    false},
                   R"({"profileId":"d1","profileKind":"database","times":[],"intervalDays":0,"nextRunAt":null,)"
                   R"("retryAt":"2026-03-01T08:05:00+00:00","retryCount":4294967295,"state":"retrying",)"
                   R"("lastErrorCode":"dump_failed","enabled":false})",
                   R"({"enabled":false,"intervalDays":0,"lastErrorCode":"dump_failed","nextRunAt":null,)"
                   R"("profileId":"d1","profileKind":"database","retryAt":"2026-03-01T08:05:00+00:00",)"
                   R"("retryCount":4294967295,"state":"retrying","times":[]})"}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
