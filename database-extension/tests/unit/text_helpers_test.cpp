/*
 * These are tests for the text helpers: decimal formatting and parsing, replace-all, base64 with
 * caller-sized buffers, gzip, cookie strings, the clock text, and the dump file. zlib is called
 * directly as an independent reference, so gzip output is inflated by zlib, and zlib's own gzip
 * output is fed to the helper.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

#include "text/base64.h"
#include "text/cookies.h"
#include "text/cross_time.h"
#include "files/dump_file.h"
#include "text/gzip.h"
#include "text/number_text.h"
#include "text/replace_all.h"

namespace {

TEST(NumberText, DecimalTexts)
{
    EXPECT_EQ(intToString(-17), "-17");
    // The values sit around 10^6 and 10^12 and include inner zeros such as 1000007, up to the
    // largest unsigned 64-bit value.
    const struct {
        unsigned long value;
        const char* text;
    } cases[] = {{0, "0"},
                 {999999, "999999"},
                 {1000000, "1000000"},
                 {1000007, "1000007"},
                 {999999999999UL, "999999999999"},
                 {1000000000000UL, "1000000000000"},
                 {1000000000001UL, "1000000000001"},
                 {18446744073709551615UL, "18446744073709551615"}};
    for (const auto& c : cases)
        EXPECT_EQ(uint64ToString(c.value), c.text);

    // Parsing skips leading spaces and stops at the first non-digit. Text without digits gives 0,
    // and an overflowing number gives the largest value.
    const struct {
        const char* text;
        unsigned long value;
    } parsed[] = {
        {"  42abc", 42UL},
        {"abc", 0UL},
        {"", 0UL},
        {"18446744073709551615", 18446744073709551615UL},
        {"99999999999999999999", 18446744073709551615UL}, // too large: the largest value
    };
    for (const auto& p : parsed)
        EXPECT_EQ(stringToUint64(p.text), p.value) << p.text;
}

// The scan resumes after each insertion, so "a" to "aa" in "aa" gives four a's rather than
// looping. Matches never overlap: "aaa" with "aa" gives "ba". An empty pattern leaves the text
// unchanged.
TEST(ReplaceAll, ReplacesFromLeftToRightNeverInTheInsertedText)
{
    const struct {
        std::string text, from, to, result;
    } replaces[] = {
        {"a$b$", "$", "\\$", "a\\$b\\$"},
        {"abc", "", "x", "abc"},
        {"aa", "a", "aa", "aaaa"},
        {"aaa", "aa", "b", "ba"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
    };
    for (const auto& r : replaces)
        EXPECT_EQ(replacedAll(r.text, r.from, r.to), r.result) << r.text << " " << r.from << " " << r.to;
}

TEST(Base64, EncodesAllForms)
{
    const struct {
        std::string in;
        const char* out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {std::string("\0\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64_new(c.in), c.out);
        EXPECT_EQ(encodeBase64_new(std::vector<unsigned char>(c.in.begin(), c.in.end())), c.out);
        // The buffer is prefilled with 'X', so STREQ passes only if encodeBase64 writes the NUL
        // terminator. For 3 input bytes the buffer holds 9 chars: 4 output chars, the NUL, and
        // spares.
        std::vector<char> out(c.in.size() / 3 * 4 + 5, 'X');
        encodeBase64(c.in.data(), c.in.size(), out.data());
        EXPECT_STREQ(out.data(), c.out);
    }
}

// Decoding works in whole 4-character groups. It stops at a group with a character outside the
// alphabet and returns the bytes decoded so far. Padding is accepted only in the final group and
// only as "=" in fourth place or "==" in third and fourth.
TEST(Base64, DecodesWholeGroupsAndStopsInBoundsOnInvalidInput)
{
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"", ""},
        {"AP/+", std::string("\0\xff\xfe", 3)},
        {"YWJjYWJj", "abcabc"},
        {"YWJj!WJj", "abc"},     // stops at the first group with a stranger
        {"YWJjYW", "abc"},       // a trailing partial group is ignored
        {"YQ==YWJj", ""},        // padding only in the last group
        {"YWJj\nYWJj", "abc"},   // line breaks are not part of the alphabet
        {"Y=Jj", ""},            // "=" before the third place
        {"YW=j", ""},            // "=" in third place needs one in fourth too
    };
    for (const auto& c : cases) {
        const size_t len = std::strlen(c.in);
        // Exactly the room the caller must give; ASan reports any overrun.
        std::vector<char> out(len / 4 * 3 + 1);
        const int n = decodeBase64(c.in, out.data());
        EXPECT_EQ(std::string(out.data(), n), c.out) << c.in;
    }
}

// windowBits 31 is 15 plus 16, which selects the gzip wrapper. The 1 MiB output is larger than any
// input used here.
std::string zlibInflate(const std::string& gz)
{
    z_stream zs{};
    inflateInit2(&zs, 31);
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = gz.size();
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = out.size();
    // With all input given and enough output room, one Z_FINISH call must reach the end of the
    // stream.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

std::string zlibDeflate(const std::string& in)
{
    z_stream zs{};
    // Level 9 with the gzip wrapper. deflateBound sizes the output so that a single Z_FINISH call
    // completes.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = in.size();
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(Gzip, CompressesToGzipAndInflatesBack)
{
    std::string big;
    // The varying digit sequence makes a large input, a few hundred kilobytes, that does not
    // compress trivially.
    for (int i = 0; i < 50000; ++i)
        big += std::to_string(i * 7919 % 100003);
    for (const std::string& in : {std::string(), std::string("hello"), std::string("a\0b", 3), big}) {
        const std::string gz = gz_compress(in);
        ASSERT_GE(gz.size(), 2u);
        // Every gzip stream starts with the magic bytes 1F 8B, even for empty input.
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
        EXPECT_EQ(zlibInflate(gz), in);
        EXPECT_EQ(gz_decompress(gz), in);
        EXPECT_EQ(gz_decompress(zlibDeflate(in)), in);
    }
}

TEST(Gzip, DecompressTruncatedGivesPrefixAndCorruptGivesNothing)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const std::string gz = gz_compress(text);
    // Half a stream yields a nonempty prefix of the original text rather than an error.
    const std::string part = gz_decompress(gz.substr(0, gz.size() / 2));
    EXPECT_FALSE(part.empty());
    EXPECT_LT(part.size(), text.size());
    EXPECT_EQ(text.compare(0, part.size(), part), 0);

    std::string corrupt = gz;
    // The gzip trailer is CRC32 followed by the length, four bytes each, so size minus 8 is the
    // first CRC byte. A bad CRC discards all output.
    corrupt[gz.size() - 8] ^= 0x01; // checksum of the trailer
    EXPECT_EQ(gz_decompress(corrupt), "");
    EXPECT_EQ(gz_decompress("not gzip at all"), "");
}

// Built strings are sorted by name, separated by "; ", and end in ";". When splitting, the first
// duplicate wins, spaces inside names vanish, and spaces inside values stay. A tab after ";" is
// trimmed, an empty name is dropped, and a name without "=" gets "".
TEST(Cookies, MakeAndSplit)
{
    EXPECT_EQ(makeCookieString({{"x", "y"}}), "x=y;");
    EXPECT_EQ(makeCookieString({{"b", "2"}, {"a", "1"}}), "a=1; b=2;");
    EXPECT_EQ(makeCookieString({}), "");

    using Map = std::map<std::string, std::string>;
    const struct {
        const char* in;
        Map out;
    } cases[] = {
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1; a=2", {{"a", "1"}}},
        {"a=", {{"a", ""}}},
        {"a b=1", {{"ab", "1"}}},
        {"sid=x y z;\tk=v", {{"sid", "x y z"}, {"k", "v"}}},
        {"=orphan; c=3", {{"c", "3"}}},
        {"lonely", {{"lonely", ""}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCookies(c.in), c.out) << c.in;
}

TEST(CrossTime, CurrentTimeHasMilliseconds)
{
    const std::string t = CrossTime::GetCurTime();
    // Milliseconds follow a colon, not a dot.
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d\d:\d\d:\d\d:\d\d\d)"))) << t;
    EXPECT_EQ(CROSS_SLEEP(1), 0);
}

// dumpToFile writes kDumpFileName relative to the working directory, so each test switches the
// process into a fresh directory. TearDown restores the old directory before deleting the new one.
class DumpFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qarn-dump.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    std::string contents() const
    {
        std::ifstream in(dir_ / kDumpFileName, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_, previous_;
};

TEST_F(DumpFile, OverloadsAppendInTheWorkingDirectory)
{
    dumpToFile(std::string("text"));
    dumpToFile("\x01\x00\xff", 3);
    dumpToFile(std::vector<unsigned char>{'v', 0});
    dumpToFile(-5);
    dumpToFile(0L);
    dumpToFile("ignored", 0);
    // The 15 bytes are built as follows: a string and each number get a newline, raw bytes and
    // vectors get none, and a zero-length write adds nothing.
    EXPECT_EQ(contents(), std::string("text\n\x01\x00\xffv\0-5\n0\n", 15));
}

TEST_F(DumpFile, UnopenableFileIsSkipped)
{
    // A directory with the file's name makes opening fail. The calls must return without throwing
    // and leave the directory in place.
    std::filesystem::create_directory(dir_ / kDumpFileName);
    dumpToFile(std::string("lost"));
    dumpToFile("lost", 4);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / kDumpFileName));
}

} // namespace
