/*
 * Pins the exact JSON text of four kinds of progress event, each with its own serializer. The
 * serializers run while the case table is built, so a row already holds the finished text and the
 * single test body just compares two strings. That is what lets events with different fields share
 * one suite.
 */
#include "record_cases.hpp"
#include "records/progress_events.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace hoardline {
namespace {

// One row for any event type: because it stores text and not a record, it needs no template
// parameter.
struct EventCase {
    // Becomes part of the test's name through CaseName, so it must be unique in the table and
    // limited to letters, digits and underscores.
    const char* name;
    std::string written;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup; the overloads in the shared header take that
// header's own row types and do not cover this one.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteProgressEvent : public testing::TestWithParam<EventCase> {};

TEST_P(WriteProgressEvent, WritesCompactInFieldOrder) {
    EXPECT_EQ(GetParam().written, GetParam().expected);
}

// JSON has no spelling for NaN, so the writer has to put null in its place.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteProgressEvent,
    testing::Values(
        EventCase{"DoneIsOnePointZero", serialize_progress_event({"b1", "done", 1.0, "Backup complete"}),
                  R"({"id":"b1","stage":"done","progress":1.0,"message":"Backup complete"})"},
        EventCase{"StartIsZeroPointZero", serialize_progress_event({"b1", "compressing", 0.0, "Preparing…"}),
                  R"({"id":"b1","stage":"compressing","progress":0.0,"message":"Preparing…"})"},
        EventCase{"ShortestFraction", serialize_progress_event({"b1", "uploading", 0.1 + 0.2, "Uploading"}),
                  R"({"id":"b1","stage":"uploading","progress":0.30000000000000004,"message":"Uploading"})"},
        EventCase{"NotFiniteIsNull", serialize_progress_event({"b1", "error", NOT_A_NUMBER, "x"}),
                  R"({"id":"b1","stage":"error","progress":null,"message":"x"})"},
        EventCase{"QuoteAndBackslashEscaped",
                  serialize_progress_event({"r1", "error", 0.0, R"(Cannot write "C:\Users\a\file.txt")"}),
                  R"({"id":"r1","stage":"error","progress":0.0,"message":"Cannot write \"C:\\Users\\a\\file.txt\""})"},
        EventCase{"DatabaseProgress",
                  serialize_database_progress_event({"d1", "exporting", 0.5, "Exporting databases…"}),
                  R"({"profileId":"d1","stage":"exporting","progress":0.5,"message":"Exporting databases…"})"},
        EventCase{"StorageCleanupTwoKeys", serialize_storage_cleanup_event({"failed", "Maintenance failed"}),
                  R"({"status":"failed","message":"Maintenance failed"})"},
        EventCase{"UpdateStartedTotalNull", serialize_update_progress_event({"started", "1.4.0", 0, std::nullopt}),
                  R"({"stage":"started","version":"1.4.0","downloaded":0,"total":null})"},
        EventCase{"UpdateProgressWithTotal", serialize_update_progress_event({"progress", "1.4.0", U64_MAX, 4096}),
                  R"({"stage":"progress","version":"1.4.0","downloaded":18446744073709551615,"total":4096})"}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
