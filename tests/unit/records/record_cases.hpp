#pragma once

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// Shared by the record tables: a named text, and either the record it reads as or the failure text.
namespace hoardline::test {

template <typename Record> struct ReadCase {
    const char* name;
    std::string text;
    Record expected{};
    std::string error; // empty when the text reads
};

template <typename Record> void PrintTo(const ReadCase<Record>& c, std::ostream* os) {
    *os << c.name;
}

// Compares through `fields(record)`, a std::tie of every field, declared beside the test's record type
// (in namespace hoardline) so that it is found for the record.
template <typename Record, typename Read> void expect_read(const ReadCase<Record>& c, Read&& read) {
    auto result = std::forward<Read>(read)(std::string_view(c.text));
    if (!c.error.empty()) {
        ASSERT_FALSE(result) << "read a text that must fail";
        EXPECT_EQ(result.error().message(), c.error);
        return;
    }
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(fields(*result), fields(c.expected));
}

// Names a table's instances by their cases' names.
struct CaseName {
    template <typename Info> std::string operator()(const Info& info) const { return info.param.name; }
};

} // namespace hoardline::test
