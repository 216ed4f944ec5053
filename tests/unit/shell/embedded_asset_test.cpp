/*
 * Tests how the shell finds, unpacks and labels the web files built into the program. A small
 * builder compresses sample contents into a table like the real one; lookup maps a request path to
 * an entry of that table, and decompression restores the entry's bytes using the recorded original
 * size. The media type is tested separately, as it depends on the path alone.
 */
#include "shell/embedded_asset.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <list>
#include <vector>

namespace hoardline {
namespace {

// A table built the way the build packs files: Brotli-compressed bytes and their original size.
class AssetTableBuilder {
public:
    // Compresses the content, stores bytes and path in the builder, and adds an entry that refers
    // to them. Use a table only while its builder lives, and don't copy a filled builder: the
    // copied entries would still point at the first builder's bytes.
    AssetTableBuilder& add(std::string_view path, std::string content) {
        std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
        // Goes in as the capacity of the buffer and comes back as the number of bytes written, to
        // which the buffer is then cut.
        std::size_t size = packed.size();
        EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          content.size(), reinterpret_cast<const uint8_t*>(content.data()), &size,
                                          packed.data()));
        packed.resize(size);
        const auto& kept = blobs_.emplace_back(std::move(packed));
        paths_.emplace_back(path);
        assets_.push_back({paths_.back(), kept.data(), kept.size(), content.size()});
        return *this;
    }
    AssetTable table() const { return assets_; }

private:
    // Lists, because their elements stay where they are as more are added, and also when the
    // builder is moved. The entries hold the address of the bytes, so relocation would leave them
    // dangling.
    std::list<std::vector<unsigned char>> blobs_;
    std::list<std::string> paths_;
    std::vector<EmbeddedAsset> assets_;
};

struct LookupCase {
    const char* name;
    std::string request;
    std::string found; // empty: nothing
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class AssetLookup : public testing::TestWithParam<LookupCase> {
protected:
    static AssetTableBuilder full() {
        AssetTableBuilder b;
        b.add("index.html", "<p>page</p>")
            .add("styles.css", "p{}")
            .add("settings.html", "settings")
            .add("docs/index.html", "docs")
            .add("icons/favicon.png", "png")
            .add("my file.js", "x");
        return b;
    }
};

// Each case expects a hit: with `index.html` in the table, even an unknown path ends at the page.
TEST_P(AssetLookup, FallsBackInOrder) {
    const auto builder = full();
    const EmbeddedAsset* asset = find_asset(builder.table(), GetParam().request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, GetParam().found);
}

// `/settings` has no file of that name, so `settings.html` answers. `/docs` has neither `docs` nor
// `docs.html` and reaches `docs/index.html`. The query is cut off before matching, and `%20`
// becomes a space. The incomplete escape in `/styles%2` stays as written, matches nothing and
// gives the page.
INSTANTIATE_TEST_SUITE_P(Paths, AssetLookup,
                         testing::Values(LookupCase{"File", "/styles.css", "styles.css"},
                                         LookupCase{"NestedFile", "/icons/favicon.png", "icons/favicon.png"},
                                         LookupCase{"Root", "/", "index.html"},
                                         LookupCase{"HtmlAdded", "/settings", "settings.html"},
                                         LookupCase{"FolderIndex", "/docs", "docs/index.html"},
                                         LookupCase{"FolderIndexWithSlash", "/docs/", "docs/index.html"},
                                         LookupCase{"UnknownGivesThePage", "/no/such.js", "index.html"},
                                         LookupCase{"QueryIgnored", "/styles.css?v=2", "styles.css"},
                                         LookupCase{"PercentDecoded", "/my%20file.js", "my file.js"},
                                         LookupCase{"BrokenEscapeKept", "/styles%2", "index.html"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The final fallback is itself an entry of the table. Without it a miss gives a null pointer,
// while files that exist are still found.
TEST(AssetLookupWithoutPage, FindsNothingWhenThePageIsMissing) {
    AssetTableBuilder b;
    b.add("styles.css", "p{}");
    EXPECT_EQ(find_asset(b.table(), "/index.html"), nullptr);
    EXPECT_EQ(find_asset(AssetTable{}, "/"), nullptr);
    ASSERT_NE(find_asset(b.table(), "/styles.css"), nullptr);
}

TEST(AssetContent, DecompressesToTheOriginalBytes) {
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Makes a repeating pattern of the values 0 to 250, for example 7919 % 251 = 138 at index
        // 1. It includes zero bytes and bytes above 127, so handling the data as a terminated
        // string would show.
        big[i] = static_cast<char>((i * 7919) % 251);
    }
    AssetTableBuilder b;
    b.add("a.bin", big).add("empty.txt", "");
    auto first = decompress_asset(b.table()[0]);
    auto second = decompress_asset(b.table()[1]);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, big);
    ASSERT_TRUE(second);
    // An original size of zero has to give an empty success, not be taken for damage.
    EXPECT_EQ(*second, "");
}

TEST(AssetContent, DamagedBytesAreAnError) {
    const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    // Built by hand, since the builder only produces valid streams. The path matters here, as the
    // error names it.
    const EmbeddedAsset asset{"index.html", junk, sizeof junk, 10};
    auto body = decompress_asset(asset);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "The embedded file index.html is damaged");
}

struct MimeCase {
    const char* name;
    std::string path;
    std::string type;
    friend void PrintTo(const MimeCase& c, std::ostream* os) { *os << c.name; }
};

class AssetMimeType : public testing::TestWithParam<MimeCase> {};

TEST_P(AssetMimeType, ByExtension) {
    EXPECT_EQ(mime_type_for(GetParam().path), GetParam().type);
}

// The extension is compared without regard to case and looked for only in the last path segment:
// the dot in `v1.2/README` belongs to the folder, so that file falls back to the general binary
// type. The text types carry a charset, the images don't.
INSTANTIATE_TEST_SUITE_P(Types, AssetMimeType,
                         testing::Values(MimeCase{"Html", "index.html", "text/html; charset=utf-8"},
                                         MimeCase{"Css", "styles.css", "text/css; charset=utf-8"},
                                         MimeCase{"Script", "models/vault-model.js", "text/javascript; charset=utf-8"},
                                         MimeCase{"Png", "icons/favicon.png", "image/png"},
                                         MimeCase{"UpperCase", "LOGO.PNG", "image/png"},
                                         MimeCase{"Svg", "icons/a.svg", "image/svg+xml"},
                                         MimeCase{"DotInFolderOnly", "v1.2/README", "application/octet-stream"},
                                         MimeCase{"Unknown", "data.bin", "application/octet-stream"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
