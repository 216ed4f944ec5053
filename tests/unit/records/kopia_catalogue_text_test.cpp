/*
 * Holds the fast catalogue reader and the direct catalogue writer to the behaviour of the plain
 * JSON value route. Each input text goes through the copying reader, the in-place reader and the
 * strict parser with its record reader, and the three outcomes must agree, failure messages
 * included. Outcomes are turned into strings first, so a list that was read and a failure can be
 * compared in the same way. A large text and a set of unusual records then cover the paths that
 * small, ordinary entries may not reach.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/large_buffers.hpp"
#include "record_cases.hpp"
#include "records/kopia_catalogue_text.hpp"
#include "records/kopia_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

// These strings are built from one another when the program starts. Within one source file that
// happens from top to bottom, so ENTRY_HEAD must stay above ENTRY and WRITTEN_HEAD, and ENTRY
// above LARGE_ENTRIES.
const std::string ENTRY_HEAD = R"("id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z")";
const std::string ENTRY = "{" + ENTRY_HEAD + R"(,"size":10,"fileCount":2})";
// The entry with its defaults filled in, left without the closing brace so that kept members can
// follow.
const std::string WRITTEN_HEAD =
    "{" + ENTRY_HEAD +
    R"(,"size":10,"fileCount":2,"folder":"/","backupKind":"files","databaseProfileId":null,)"
    R"("databaseProfileName":null,"rootObjectId":null,"profileId":null,"profileName":null,"trigger":null,)"
    R"("versionNumber":null)";

// A catalogue of one entry with `members` after the required ones.
std::string one_entry(const std::string& members) {
    // Drops the final brace of the entry, then closes the object and the list again. With "x":1 as
    // members the text ends in "fileCount":2,"x":1}].
    return "[" + ENTRY.substr(0, ENTRY.size() - 1) + "," + members + "}]";
}

// That entry as the catalogue writes it back, the kept members after the own keys.
std::string written(const std::string& kept = "") {
    return "[" + WRITTEN_HEAD + (kept.empty() ? "" : "," + kept) + "}]";
}

// Copies of the entry that make a text beyond LARGE_BUFFER_BYTES.
const std::size_t LARGE_ENTRIES = LARGE_BUFFER_BYTES / ENTRY.size() + 1000;

// A catalogue of `count` copies of the entry.
std::string repeated_entries(std::size_t count) {
    // The division in LARGE_ENTRIES rounds down and so loses less than one entry; the 1000 extra
    // copies more than make up for it, even before commas and brackets are counted.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",") + ENTRY;
    }
    return text + "]";
}

// For depth 3 this gives [[[]]]. As a member value it already lies inside the list and the entry,
// which use two levels, so JSON_MAX_DEPTH - 2 lands exactly on the limit and JSON_MAX_DEPTH - 1
// goes one past it.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// What the catalogue edit gets: the list written back, or "parse: " / "records: " and the failure text.
std::string outcome(const std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure>& read) {
    // The prefix keeps the two kinds of failure apart: text that is not valid JSON, and valid JSON
    // that is not a list of records. Without it, a reader that reported the right message under
    // the wrong kind would pass.
    if (read) {
        return serialize_kopia_manifest(*read);
    }
    return (read.error().not_json ? "parse: " : "records: ") + read.error().error.message();
}

// The same through the strict parser and the record reader, as the catalogue was read before.
std::string strict_outcome(const std::string& text) {
    // Parsing finishes before any record is read, so a syntax fault late in the text wins over a
    // bad record near its start. The fast reader has to report the same one.
    Result<JsonValue> value = parse_json(text);
    if (!value) {
        return "parse: " + value.error().message();
    }
    Result<std::vector<KopiaSnapshot>> list = kopia_snapshot_list_from_value(*value);
    return list ? serialize_kopia_manifest(*list) : "records: " + list.error().message();
}

// `want` is the whole text written back, or the start of the failure.
struct CatalogueCase {
    std::string name;
    std::string text;
    std::string want;
};

void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << c.name;
}

// The failure cases also fix how numbers are classed. 18446744073709551615 still fits an unsigned
// 64-bit field, while one more is read as floating point and refused. -0 counts as floating point
// too, so it fails for a size but is kept as -0.0 in an unknown member.
class ReadCatalogueText : public testing::TestWithParam<CatalogueCase> {};

TEST_P(ReadCatalogueText, KeepsEveryRuleOfTheStrictReader) {
    const std::string got = outcome(kopia_catalogue_from_text(GetParam().text));
    // Only the start is compared here, since some expected texts stop before the end of the output
    // or message. The next check compares the full text with the strict route.
    EXPECT_THAT(got, testing::StartsWith(GetParam().want));
    EXPECT_EQ(got, strict_outcome(GetParam().text));

    // Read where it lies, with bytes after its end that would change the text if they were read as part of it.
    std::string in_place = GetParam().text + std::string(80, '"');
    // Shrinking with resize keeps the capacity, so the 80 quotes leave more than the 64 spare
    // bytes checked below. Only the first of them is overwritten, by the terminating zero.
    in_place.resize(GetParam().text.size());
    ASSERT_GE(in_place.capacity() - in_place.size(), 64U);
    EXPECT_EQ(outcome(kopia_catalogue_from_text_in_place(in_place)), got);
    // Without room after it, the text is copied first, with the same outcome.
    std::string tight = GetParam().text;
    tight.shrink_to_fit();
    // shrink_to_fit is only a request, so this makes sure that the spare room is really too small
    // and the copying path is the one tested.
    ASSERT_LT(tight.capacity() - tight.size(), 64U);
    EXPECT_EQ(outcome(kopia_catalogue_from_text_in_place(tight)), got);
}

// Unknown members come back sorted by key at each level: zeta, alpha, mid, big is written as
// alpha, big, mid, zeta. Duplicate keys are refused among own, unknown and nested keys alike. An
// entry may also be an array whose elements are taken in field order, as PositionalEntry shows.
// Null is accepted for an optional member but not for one that has a default, such as folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCatalogueText,
    testing::Values(
        CatalogueCase{"Empty", "[]", "[]"}, CatalogueCase{"OneEntry", "[" + ENTRY + "]", written()},
        CatalogueCase{"WhiteSpaceAround", " \n[ " + ENTRY + " ]\t", written()},
        CatalogueCase{"KeysInAnyOrder",
                      R"([{"fileCount":2,"size":10,"startTime":"2026-03-01T10:00:00Z","sourcePath":"/home/a",)"
                      R"("id":"k1"}])",
                      written()},
        CatalogueCase{"AllOptionalsSet",
                      one_entry(R"("folder":"/W","backupKind":"database","databaseProfileId":"d",)"
                                R"("databaseProfileName":"D","rootObjectId":"r","profileId":"p","profileName":"P",)"
                                R"("trigger":"manual","versionNumber":18446744073709551615)"),
                      "[{" + ENTRY_HEAD +
                          R"(,"size":10,"fileCount":2,"folder":"/W","backupKind":"database","databaseProfileId":"d",)"
                          R"("databaseProfileName":"D","rootObjectId":"r","profileId":"p","profileName":"P",)"
                          R"("trigger":"manual","versionNumber":18446744073709551615}])"},
        CatalogueCase{"NullOptionals", one_entry(R"("profileId":null,"versionNumber":null)"), written()},
        CatalogueCase{"UnknownMembersKeptSorted",
                      one_entry(R"("zeta":-5,"alpha":{"b":[1.5,true,null],"a":"x"},"mid":7,"big":9223372036854775808)"),
                      written(R"("alpha":{"a":"x","b":[1.5,true,null]},"big":9223372036854775808,"mid":7,"zeta":-5)")},
        CatalogueCase{"EscapesAndUnicodeInStrings",
                      R"([{"id":"a\"b\\c\u00e9\ud83d\ude00\n","sourcePath":"/h\u0000","startTime":"t","size":1,)"
                      R"("fileCount":1}])",
                      "[{\"id\":\"a\\\"b\\\\c\xC3\xA9\xF0\x9F\x98\x80\\n\",\"sourcePath\":\"/h\\u0000\""},
        CatalogueCase{"DuplicateOwnKey", one_entry(R"("id":"again")"), "parse: duplicate field `id`"},
        CatalogueCase{"DuplicateUnknownKey", one_entry(R"("x":1,"x":2)"), "parse: duplicate field `x`"},
        CatalogueCase{"DuplicateKeyInKeptMember", one_entry(R"("x":{"a":1,"a":1})"), "parse: duplicate field `a`"},
        CatalogueCase{"FractionForInteger", R"([{"id":"k","sourcePath":"/","startTime":"t","size":1.0,"fileCount":1}])",
                      "records: invalid type: floating point, expected u64"},
        CatalogueCase{"ExponentForInteger", one_entry(R"("versionNumber":1e3)"),
                      "records: invalid type: floating point, expected u64"},
        CatalogueCase{"NegativeForUnsigned", R"([{"id":"k","sourcePath":"/","startTime":"t","size":-1,"fileCount":1}])",
                      "records: invalid value: negative integer, expected u64"},
        CatalogueCase{"NegativeZeroForUnsigned",
                      R"([{"id":"k","sourcePath":"/","startTime":"t","size":-0,"fileCount":1}])",
                      "records: invalid type: floating point, expected u64"},
        CatalogueCase{"NegativeZeroKeptAsFloat", one_entry(R"("x":[-0, -0.0])"), written(R"("x":[-0.0,-0.0])")},
        CatalogueCase{"BeyondSixtyFourBits", one_entry(R"("versionNumber":18446744073709551616)"),
                      "records: invalid type: floating point, expected u64"},
        CatalogueCase{"NumberOutOfRange", one_entry(R"("x":1e400)"), "parse: number out of range"},
        CatalogueCase{"TextForInteger", one_entry(R"("versionNumber":"3")"),
                      "records: invalid type: string, expected u64"},
        CatalogueCase{"NullForDefaulted", one_entry(R"("folder":null)"),
                      "records: invalid type: null, expected a string"},
        CatalogueCase{"MissingRequired", R"([{"id":"k","sourcePath":"/","size":1,"fileCount":1}])",
                      "records: missing field `startTime`"},
        CatalogueCase{"DepthAtTheLimit", one_entry(R"("x":)" + nested_arrays(JSON_MAX_DEPTH - 2)),
                      written(R"("x":)" + nested_arrays(JSON_MAX_DEPTH - 2))},
        CatalogueCase{"DepthBeyondTheLimit", one_entry(R"("x":)" + nested_arrays(JSON_MAX_DEPTH - 1)),
                      "parse: recursion limit exceeded"},
        CatalogueCase{"InvalidUtf8InValue", one_entry("\"x\":\"\xC3\x28\""), "parse: invalid string: ill-formed UTF-8"},
        CatalogueCase{"InvalidUtf8InKey", one_entry("\"\xED\xA0\x80\":1"), "parse: invalid string: ill-formed UTF-8"},
        CatalogueCase{"LoneSurrogateEscape", one_entry(R"("x":"\udc00")"), "parse: invalid string: surrogate"},
        CatalogueCase{"ControlCharacterInString", one_entry("\"x\":\"a\tb\""),
                      "parse: invalid string: control character must be escaped"},
        CatalogueCase{"ByteOrderMark", "\xEF\xBB\xBF[]", "parse: expected value at line 1 column 1"},
        CatalogueCase{"TrailingCharacters", "[] x", "parse: trailing characters"},
        CatalogueCase{"TrailingComma", "[" + ENTRY + ",]", "parse: "},
        CatalogueCase{"NotAnArray", "{}", "records: invalid type: map, expected a sequence"},
        CatalogueCase{"EntryNotARecord", "[" + ENTRY + ",7]", "records: invalid type: integer, expected struct"},
        CatalogueCase{"PositionalEntry", "[" + ENTRY + R"(,["k2","/","t",1,1]])",
                      "[" + WRITTEN_HEAD +
                          R"(},{"id":"k2","sourcePath":"/","startTime":"t","size":1,"fileCount":1,"folder":"/",)"},
        CatalogueCase{"NotJsonAtAll", "", "parse: "}),
    record_cases::CaseName{});

// Large enough that the fast reader sizes its buffers ahead (for huge pages); a fault in it is still decided by
// the strict reader.
TEST(ReadLargeCatalogueText, SizedAheadItReadsAsASmallOne) {
    std::string text = repeated_entries(LARGE_ENTRIES);
    ASSERT_GE(text.size(), LARGE_BUFFER_BYTES);
    // Gives the reader the 64 spare bytes it needs to work in place; without them it would copy
    // the text first.
    text.reserve(text.size() + 64);
    std::string want = "[";
    for (std::size_t i = 0; i < LARGE_ENTRIES; ++i) {
        want += (i == 0 ? "" : ",") + WRITTEN_HEAD + "}";
    }
    want += "]";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both very long strings.
    EXPECT_TRUE(outcome(kopia_catalogue_from_text_in_place(text)) == want);

    // Puts one entry with a repeated id in front of the large text. substr(1) drops that text's
    // opening bracket, as the new one replaces it, so the repeated key is the only fault and the
    // text is still above the large size.
    std::string faulty = "[" + ENTRY.substr(0, ENTRY.size() - 1) + R"(,"id":"again"},)" + text.substr(1);
    faulty.reserve(faulty.size() + 64);
    EXPECT_THAT(outcome(kopia_catalogue_from_text_in_place(faulty)),
                testing::StartsWith("parse: duplicate field `id`"));
}

// Compares two routes to the same bytes: the serializers that write a list as text, and write_json
// over values built record by record. Any change to escaping, number format or key order has to be
// made in both.
TEST(WriteCatalogue, WritesTheSameBytesAsTheRecordValues) {
    KopiaSnapshot odd;
    odd.id = "quote \" backslash \\ tab \t \x7F \xFF not UTF-8 ü";
    // The length is passed because the text holds a zero byte; without it the string would end
    // after "nul ". The 12 counts that byte.
    odd.source_path = std::string("nul \0 inside", 12);
    odd.start_time = "2026-01-01T00:00:00Z";
    odd.size = 18446744073709551615ULL;
    odd.version_number = 0;
    odd.profile_name = "\xF0\x9F\x98\x80";
    // The id in here clashes with an own key and must be skipped, while the other members are
    // written after versionNumber. The nested object is given as z, a and comes out as a, z.
    odd.extra = GenericJson::parse(R"({"id":"not written twice","f":0.1,"g":1e300,"h":-0.0,"n":{"z":[],"a":{}}})");
    KopiaSnapshot plain = odd; // every text plain, so it takes the writer's direct path
    plain.id = "k1";
    plain.source_path = "/home/a b/c";
    plain.folder = "/Work";
    plain.database_profile_id = "d";
    // An empty name that is set must be written as "" and not as null.
    plain.database_profile_name = "";
    plain.root_object_id = "k2";
    plain.profile_id = "p";
    // The tilde is the last printable ASCII character, just below the 0x7F used in the odd record.
    plain.profile_name = "Daily ~";
    plain.trigger = "manual";
    plain.version_number = 18446744073709551615ULL;
    KopiaSnapshot plain_alone = plain;
    plain_alone.extra = GenericJson::object();
    // Mixes the kinds in one list, with a default record in between, so that state left over from
    // one entry would show in the next.
    const std::vector<KopiaSnapshot> entries{odd, KopiaSnapshot{}, plain, odd, plain_alone};

    EXPECT_EQ(serialize_kopia_manifest(entries), write_json(to_json_value(entries, kopia_snapshot_to_manifest_value)));
    EXPECT_EQ(serialize_kopia_snapshot_list(entries), write_json(to_json_value(entries, kopia_snapshot_to_value)));
    EXPECT_THAT(serialize_kopia_manifest({odd}),
                testing::EndsWith(R"("versionNumber":0,"f":0.1,"g":1e+300,"h":-0.0,"n":{"a":{},"z":[]}}])"));
}

} // namespace
} // namespace hoardline
