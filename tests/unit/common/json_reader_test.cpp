/*
 * Feeds JSON text to the reader, writes each successful result back as text, and compares that
 * text, or the message of the failure, with one expected string. The record suites hand a
 * converter to read_json_text, and the converter pulls fields through a RecordReader in a fixed
 * order before finish gives the record or the failure. The value suite parses first, then passes
 * the JsonValue to the read_as instantiation stored in its case. Because writing back produces the
 * object form with named keys, object and array input can share an expected string. Exact messages
 * are compared, so their wording is part of what these tests hold fixed.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {
namespace {

// A small record of each field shape, read from both forms and written back.
struct Part {
    std::string name;
    std::uint32_t count = 0;
};

struct Sample {
    std::string id;
    std::optional<std::string> owner; // the positional form must hold it
    std::uint64_t size = 0;
    std::string folder;
    std::vector<Part> parts;
    std::optional<std::string> label; // the positional form may end before it
};

// Serves as element converter for a list, as converter for an optional field and, through both,
// accepts an object or an array: {"name":"p","count":2} and ["p",2] give the same Part.
Result<Part> part_from_value(const JsonValue& value) {
    Part part;
    RecordReader in(value, "Part");
    in.required("name", part.name).required("count", part.count);
    // None of the field calls above is checked, so a failure in any of them comes out here in
    // place of the record.
    return in.finish(std::move(part));
}

// The order of the calls is the order of elements in the positional form, and also decides which
// missing field is named first. Swapping two calls changes the accepted arrays: ["a",null,5] is
// id, owner, size. It must also agree with the order in write_sample for the expected texts to
// hold.
Result<Sample> sample_from_value(const JsonValue& value) {
    Sample sample;
    RecordReader in(value, "Sample");
    in.required("id", sample.id);
    // In an object the key may be absent, but an array has to reach this element, because size
    // follows it. So ["a"] fails with length 1, while ["a",null,5] passes with no owner.
    in.optional("owner", sample.owner, InArray::Required);
    in.required("size", sample.size);
    // The default stands in for an absent key or an array that ends early, not for null:
    // "folder":null fails as a wrong type, and "folder":"" keeps the empty text.
    in.defaulted("folder", sample.folder, "/");
    // The converter runs on the elements of the list, so a failure inside one part, such as a
    // missing count, fails the whole Sample with the part's own message.
    in.defaulted("parts", sample.parts, std::vector<Part>{}, part_from_value);
    // Without the InArray argument an array may stop before this element, which makes three the
    // shortest accepted length and six the longest.
    in.optional("label", sample.label);
    return in.finish(std::move(sample));
}

JsonValue part_to_value(const Part& part) {
    return RecordWriter().field("name", part.name).field("count", part.count).value();
}

// Writes an empty optional as null rather than dropping it, so the expected texts show all six
// keys and a default that was filled in becomes visible.
std::string write_sample(const Sample& sample) {
    RecordWriter out;
    out.field("id", sample.id).field("owner", sample.owner).field("size", sample.size).field("folder", sample.folder);
    out.field("parts", sample.parts, part_to_value).field("label", sample.label);
    return out.text();
}

// Errors found while parsing, such as a repeated key, and errors from the converter arrive in the
// same Result, so the test needs one path for both.
Result<Sample> read_sample(std::string_view text) {
    return read_json_text(text, sample_from_value);
}

// A record that keeps the keys it does not know, read only from an object.
struct Kept {
    std::string id;
    std::optional<std::string> salt; // left out when none
    std::optional<Part> part;        // left out when none
    // Holds the keys that no field call asked for. Its keys come out sorted, at nested levels too,
    // whatever their order in the input.
    GenericJson extra;
};

// ObjectOnly makes an array at the top fail as a wrong type, since array elements have no keys to
// keep. The limit covers this record alone: the nested part may still be written as ["p",1].
Result<Kept> kept_from_value(const JsonValue& value) {
    Kept kept;
    RecordReader in(value, "Kept", RecordForms::ObjectOnly);
    in.required("id", kept.id).optional("salt", kept.salt).optional("part", kept.part, part_from_value);
    // Comes after the named fields, so that id, salt and part have been claimed and only the
    // remaining keys are gathered.
    in.extras(kept.extra);
    return in.finish(std::move(kept));
}

// Unlike write_sample, drops empty optionals, so {"id":"a","salt":null} is written back as
// {"id":"a"}: null and absent become the same. The kept keys follow the record's own.
std::string write_kept(const Kept& kept) {
    RecordWriter out;
    out.field("id", kept.id).field_if_set("salt", kept.salt).field_if_set("part", kept.part, part_to_value);
    return out.extras(kept.extra).text();
}

struct RecordCase {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::string text;
    std::string expected; // the record written back, or the failure text
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSample : public testing::TestWithParam<RecordCase> {};

TEST_P(ReadSample, ReadsBothFormsOrFails) {
    Result<Sample> read = read_sample(GetParam().text);
    // Comparing one string either way means that a read which should fail but succeeds shows the
    // record it produced, and the reverse shows the message.
    EXPECT_EQ(read ? write_sample(*read) : read.error().message(), GetParam().expected);
}

// What id "a" and size 5 give when the other four fields are absent, null or cut off the end of an
// array. The cases that share it assert that those inputs are equivalent.
const std::string ONLY_REQUIRED = R"({"id":"a","owner":null,"size":5,"folder":"/","parts":[],"label":null})";

// A wrong type is reported ahead of a missing field: {"size":"5"} lacks id as well, yet the
// message is about the string. Among missing fields the first in call order wins, so {"label":"l"}
// names id, not size. The duplicate is caught during parsing and carries a position: in
// {"id":"a","id":"b","size":1} column 14 is the closing quote of the second id. A short array
// reports its own length and the full six elements, while a seventh element is refused instead of
// skipped as an unknown key would be.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSample,
    testing::Values(
        RecordCase{"AllFields",
                   R"({"id":"a","owner":"o","size":5,"folder":"/x","parts":[{"name":"p","count":2}],"label":"l"})",
                   R"({"id":"a","owner":"o","size":5,"folder":"/x","parts":[{"name":"p","count":2}],"label":"l"})"},
        RecordCase{"KeysInAnyOrder", R"({"size":5,"label":"l","id":"a"})",
                   R"({"id":"a","owner":null,"size":5,"folder":"/","parts":[],"label":"l"})"},
        RecordCase{"AbsentTakesDefaultsAndNone", R"({"id":"a","size":5})", ONLY_REQUIRED},
        RecordCase{"NullOptionalIsNone", R"({"id":"a","owner":null,"size":5,"label":null})", ONLY_REQUIRED},
        RecordCase{"NullIsNotAbsentForADefault", R"({"id":"a","size":5,"folder":null})",
                   "invalid type: null, expected a string"},
        RecordCase{"EmptyTextIsKept", R"({"id":"a","size":5,"folder":""})",
                   R"({"id":"a","owner":null,"size":5,"folder":"","parts":[],"label":null})"},
        RecordCase{"UnknownKeysSkipped", R"({"id":"a","extra":{"deep":[1,{"k":null}]},"size":5})", ONLY_REQUIRED},
        RecordCase{"KeyInOtherCaseIsUnknown", R"({"ID":"a","size":5})", "missing field `id`"},
        RecordCase{"FirstMissingInFieldOrder", R"({"label":"l"})", "missing field `id`"},
        RecordCase{"LaterMissingField", R"({"id":"a"})", "missing field `size`"},
        RecordCase{"WrongTypeWinsOverMissing", R"({"size":"5"})", "invalid type: string, expected u64"},
        RecordCase{"FractionForInteger", R"({"id":"a","size":5.0})", "invalid type: floating point, expected u64"},
        RecordCase{"NumberForText", R"({"id":7,"size":5})", "invalid type: integer, expected a string"},
        RecordCase{"NestedRecordMissingField", R"({"id":"a","size":5,"parts":[{"name":"p"}]})",
                   "missing field `count`"},
        RecordCase{"NestedRecordPositional", R"({"id":"a","size":5,"parts":[["p",2]]})",
                   R"({"id":"a","owner":null,"size":5,"folder":"/","parts":[{"name":"p","count":2}],"label":null})"},
        RecordCase{"ListOfWrongType", R"({"id":"a","size":5,"parts":{}})", "invalid type: map, expected a sequence"},
        RecordCase{"DuplicateField", R"({"id":"a","id":"b","size":1})", "duplicate field `id` at line 1 column 14"},
        RecordCase{"NotARecord", "7", "invalid type: integer, expected struct Sample"},
        RecordCase{"NullNotARecord", "null", "invalid type: null, expected struct Sample"},
        RecordCase{"PositionalShortestForm", R"(["a",null,5])", ONLY_REQUIRED},
        RecordCase{"PositionalAllFields", R"(["a","o",5,"/x",[["p",2]],"l"])",
                   R"({"id":"a","owner":"o","size":5,"folder":"/x","parts":[{"name":"p","count":2}],"label":"l"})"},
        RecordCase{"PositionalTooShort", R"(["a",null])", "invalid length 2, expected struct Sample with 6 elements"},
        RecordCase{"PositionalNeedsOptionalElement", R"(["a"])",
                   "invalid length 1, expected struct Sample with 6 elements"},
        RecordCase{"PositionalEmpty", "[]", "invalid length 0, expected struct Sample with 6 elements"},
        RecordCase{"PositionalTooLong", R"(["a",null,5,"/",[],null,1])",
                   "invalid length 7, expected fewer elements in array"},
        RecordCase{"PositionalWrongType", R"(["a",null,"5"])", "invalid type: string, expected u64"},
        RecordCase{"PositionalNullForDefault", R"(["a",null,5,null])", "invalid type: null, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadKept : public testing::TestWithParam<RecordCase> {};

// The converter is passed directly, and the result is written with write_kept, so both the
// gathering of unknown keys and their order on output are under test.
TEST_P(ReadKept, KeepsUnknownKeysSorted) {
    Result<Kept> read = read_json_text(GetParam().text, kept_from_value);
    EXPECT_EQ(read ? write_kept(*read) : read.error().message(), GetParam().expected);
}

// Byte order puts capitals before small letters, so the extras z, b and B come out as B, b, z
// after id, and the object inside b is sorted as well. An unknown key does not excuse a missing
// id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadKept,
    testing::Values(RecordCase{"ExtrasAfterOwnKeysInByteOrder", R"({"z":1,"id":"a","b":{"y":2,"x":1},"B":[]})",
                               R"({"id":"a","B":[],"b":{"x":1,"y":2},"z":1})"},
                    RecordCase{"NullOptionalLeftOut", R"({"id":"a","salt":null})", R"({"id":"a"})"},
                    RecordCase{"PresentOptionalWritten", R"({"salt":"s","id":"a"})", R"({"id":"a","salt":"s"})"},
                    RecordCase{"NestedOptionalRecord", R"({"part":["p",1],"id":"a","salt":"s"})",
                               R"({"id":"a","salt":"s","part":{"name":"p","count":1}})"},
                    RecordCase{"NestedOptionalRecordNull", R"({"part":null,"id":"a"})", R"({"id":"a"})"},
                    RecordCase{"NestedOptionalRecordFails", R"({"part":{"name":1},"id":"a"})",
                               "invalid type: integer, expected a string"},
                    RecordCase{"MissingRequired", R"({"salt":"s","x":1})", "missing field `id`"},
                    RecordCase{"PositionalFormRefused", R"(["a"])", "invalid type: sequence, expected struct Kept"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
    const char* name;
    std::string text;
    // A plain function pointer lets one table mix target types: each case names the read_as
    // instantiation for the type it wants.
    std::string (*read)(const JsonValue&);
    std::string expected; // the value read, or the failure text
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

// Reduces a read of any tested type to text, so that the table can hold strings alone.
template <typename T> std::string read_as(const JsonValue& value) {
    Result<T> read = read_json_as<T>(value);
    if (!read) {
        return read.error().message();
    }
    // Scalars are formatted directly rather than as JSON. Text therefore appears without quotes,
    // and the double read from 3 prints as 3, where the JSON writer would give 3.0.
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return fmt::format("{}", *read);
    } else {
        // Optionals, lists and generic values have no plain text form here, so they go through the
        // writer; an empty optional shows as null.
        return write_json(to_json_value(*read));
    }
}

class ReadValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ReadValue, KindsAreStrict) {
    Result<JsonValue> value = parse_json(GetParam().text);
    // Stops the case if the text does not parse, since the next line dereferences the value.
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(GetParam().read(*value), GetParam().expected);
}

// The messages show where a number is lost. An integer that fits neither 64-bit type is parsed as
// a float, so 18446744073709551616 and -9223372036854775809 fail as floating point. One that fits
// 64 bits but not the target stays an integer and fails on its range: 9223372036854775808 for i64,
// 4294967296 for u32. Negative numbers have their own message for unsigned targets, and -0 counts
// as a float. No conversion is made from 1.0, 1e3 or "7" to an integer; the one widening accepted
// is integer to double.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadValue,
    testing::Values(
        ValueCase{"U64Max", "18446744073709551615", read_as<std::uint64_t>, "18446744073709551615"},
        ValueCase{"U64MaxPlusOne", "18446744073709551616", read_as<std::uint64_t>,
                  "invalid type: floating point, expected u64"},
        ValueCase{"U64Zero", "0", read_as<std::uint64_t>, "0"},
        ValueCase{"U64MinusOne", "-1", read_as<std::uint64_t>, "invalid value: negative integer, expected u64"},
        ValueCase{"U64MinusZero", "-0", read_as<std::uint64_t>, "invalid type: floating point, expected u64"},
        ValueCase{"U32Max", "4294967295", read_as<std::uint32_t>, "4294967295"},
        ValueCase{"U32MaxPlusOne", "4294967296", read_as<std::uint32_t>,
                  "invalid value: integer out of range, expected u32"},
        ValueCase{"U32MinusOne", "-1", read_as<std::uint32_t>, "invalid value: negative integer, expected u32"},
        ValueCase{"U16Max", "65535", read_as<std::uint16_t>, "65535"},
        ValueCase{"U16MaxPlusOne", "65536", read_as<std::uint16_t>,
                  "invalid value: integer out of range, expected u16"},
        ValueCase{"I64Min", "-9223372036854775808", read_as<std::int64_t>, "-9223372036854775808"},
        ValueCase{"I64MinMinusOne", "-9223372036854775809", read_as<std::int64_t>,
                  "invalid type: floating point, expected i64"},
        ValueCase{"I64Max", "9223372036854775807", read_as<std::int64_t>, "9223372036854775807"},
        ValueCase{"I64MaxPlusOne", "9223372036854775808", read_as<std::int64_t>,
                  "invalid value: integer out of range, expected i64"},
        ValueCase{"I32Min", "-2147483648", read_as<std::int32_t>, "-2147483648"},
        ValueCase{"I32MinMinusOne", "-2147483649", read_as<std::int32_t>,
                  "invalid value: integer out of range, expected i32"},
        ValueCase{"I32MaxPlusOne", "2147483648", read_as<std::int32_t>,
                  "invalid value: integer out of range, expected i32"},
        ValueCase{"OnePointZero", "1.0", read_as<std::uint32_t>, "invalid type: floating point, expected u32"},
        ValueCase{"Exponent", "1e3", read_as<std::int64_t>, "invalid type: floating point, expected i64"},
        ValueCase{"QuotedSeven", R"("7")", read_as<std::uint32_t>, "invalid type: string, expected u32"},
        ValueCase{"NullInteger", "null", read_as<std::uint64_t>, "invalid type: null, expected u64"},
        ValueCase{"BoolInteger", "true", read_as<std::int32_t>, "invalid type: boolean, expected i32"},
        ValueCase{"FloatFromInteger", "3", read_as<double>, "3"},
        ValueCase{"FloatFromFraction", "0.5", read_as<double>, "0.5"},
        ValueCase{"FloatFromText", R"("0.5")", read_as<double>, "invalid type: string, expected f64"},
        ValueCase{"TextFromNumber", "1", read_as<std::string>, "invalid type: integer, expected a string"},
        ValueCase{"BoolFromNumber", "1", read_as<bool>, "invalid type: integer, expected a boolean"},
        ValueCase{"BoolFromNull", "null", read_as<bool>, "invalid type: null, expected a boolean"},
        ValueCase{"OptionalNull", "null", read_as<std::optional<std::string>>, "null"},
        ValueCase{"OptionalWrongType", "[]", read_as<std::optional<std::string>>,
                  "invalid type: sequence, expected a string"},
        ValueCase{"ListOfTexts", R"(["a","b"])", read_as<std::vector<std::string>>, R"(["a","b"])"},
        ValueCase{"ListWithWrongElement", R"(["a",1])", read_as<std::vector<std::string>>,
                  "invalid type: integer, expected a string"},
        ValueCase{"ListFromObject", R"({"a":1})", read_as<std::vector<std::string>>,
                  "invalid type: map, expected a sequence"},
        ValueCase{"GenericSortsKeys", R"({"b":[1.5,null],"a":{"d":1,"c":"x"}})", read_as<GenericJson>,
                  R"({"a":{"c":"x","d":1},"b":[1.5,null]})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
