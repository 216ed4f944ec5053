#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <variant>

// Table rows shared by the record tests: a text read into a record or into a failure, a record written
// into its exact compact text.
namespace hoardline::record_cases {

template <typename T> struct ReadCase {
    std::string name;
    std::string text;
    // The record read, or the start of the failure text (the parser adds the position to its own failures).
    std::variant<T, std::string> want;
};

template <typename T> struct WriteCase {
    std::string name;
    T record;
    std::string text;
};

// A text read and written back: unknown keys dropped or kept, nulls and absent keys normalised.
struct RoundTripCase {
    std::string name;
    std::string input;
    std::string output;
};

template <typename T> void expect_read(const Result<T>& got, const std::variant<T, std::string>& want) {
    if (const auto* failure = std::get_if<std::string>(&want)) {
        ASSERT_FALSE(got.has_value()) << "read a record, expected: " << *failure;
        EXPECT_THAT(got.error().message(), testing::StartsWith(*failure));
    } else {
        ASSERT_TRUE(got.has_value()) << got.error().full_text();
        EXPECT_TRUE(*got == std::get<T>(want));
    }
}

// Failures name the case, not its bytes.
template <typename T> void PrintTo(const ReadCase<T>& c, std::ostream* os) {
    *os << c.name;
}
template <typename T> void PrintTo(const WriteCase<T>& c, std::ostream* os) {
    *os << c.name;
}

inline void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

struct CaseName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace hoardline::record_cases
