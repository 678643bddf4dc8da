// SPDX-License-Identifier: GPL-3.0-or-later
#include "paramfile/DES.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Compared in full against DesError::what(), so the wording, capitals and final punctuation are
// all part of what the tests pin down.
const char* const kNotHex = "Error: not a Hex String";
const char* const kLastCharNull = "Error: the last char is NULL char.";

// Hexadecimal to bytes without the module's own parser, so the tests do not lean on what they test.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Writing the bound as i + 1 < size keeps an empty string from underflowing and drops an
    // unpaired last digit. Each pair goes through std::stoi in base 16, so "85" gives 133 and is
    // stored as the byte 0x85.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Expects at least 16 digits: the loop reads eight bytes without checking how many FromHex
// returned.
DesBlock BlockFromHex(const std::string& hex)
{
    const std::string bytes = FromHex(hex);
    DesBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(bytes[i]);
    return block;
}

// Encrypts whole blocks with the block routines alone, so a test can choose exactly what a
// decryption yields, trailing zero bytes included.
std::string EncryptBlocks(const std::string& plaintext, const std::string& desKey)
{
    DesBlock key{};
    // Reads eight bytes of desKey with no padding or cutting, so the caller must pass a key at
    // least that long.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(desKey[i]);
    // DesCryptBlock takes no key argument and works with the schedule set by the latest
    // DesKeySchedule call, so this has to come before the loop. It also replaces whatever schedule
    // was in force before.
    DesKeySchedule(key);
    std::string ciphertext;
    // Steps through full blocks: 16 bytes run with b = 0 and b = 8. A remainder shorter than eight
    // bytes would be left out rather than padded, so callers pass multiples of eight.
    for (std::size_t b = 0; b + 8 <= plaintext.size(); b += 8) {
        DesBlock block{};
        for (std::size_t i = 0; i < 8; ++i)
            block[i] = static_cast<uint8_t>(plaintext[b + i]);
        for (uint8_t byte : DesCryptBlock(DesEncrypt, block))
            ciphertext.push_back(static_cast<char>(byte));
    }
    return ciphertext;
}

// Turns the outcome of a call into a string, so one EXPECT_EQ checks both that DesError was thrown
// and what it says. A call that returns normally yields "no error", which matches neither expected
// message. Exceptions of other types are not caught here and fail the test through the framework.
template <typename Operation>
std::string DesErrorMessage(Operation operation)
{
    try {
        operation();
    } catch (const DesError& error) {
        return error.what();
    }
    return "no error";
}

// ---- The block cipher ----

TEST(DesBlockTest, StandardWorkedExample)
{
    // One schedule serves both directions: the decryption below relies on DesCryptBlock choosing
    // the order of the round keys from its first argument, with no second DesKeySchedule call.
    DesKeySchedule(BlockFromHex("133457799BBCDFF1"));
    EXPECT_EQ(DesCryptBlock(DesEncrypt, BlockFromHex("0123456789ABCDEF")), BlockFromHex("85E813540F0AB405"));
    EXPECT_EQ(DesCryptBlock(DesDecrypt, BlockFromHex("85E813540F0AB405")), BlockFromHex("0123456789ABCDEF"));
}

// One row of a known-answer table. Each field is 16 hexadecimal digits, the length BlockFromHex
// needs to fill a block.
struct KnownAnswer {
    const char* key;
    const char* plaintext;
    const char* ciphertext;
};

// Carries no state of its own. It exists so that the same test body can be instantiated once for
// each table below.
class DesKnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

TEST_P(DesKnownAnswerTest, EncryptsAndDecrypts)
{
    const KnownAnswer& row = GetParam();
    // Scheduled afresh for each row, since rows differ in key and may be run singly or in another
    // order through a test filter.
    DesKeySchedule(BlockFromHex(row.key));
    EXPECT_EQ(DesCryptBlock(DesEncrypt, BlockFromHex(row.plaintext)), BlockFromHex(row.ciphertext));
    EXPECT_EQ(DesCryptBlock(DesDecrypt, BlockFromHex(row.ciphertext)), BlockFromHex(row.plaintext));
}

// NIST SP 800-17, variable plaintext known-answer test: key 0101010101010101, one plaintext bit set.
const KnownAnswer kVariablePlaintext[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0080000000000000", "D9031B0271BD5A0A"},
    {"0101010101010101", "0040000000000000", "424250B37C3DD951"},
    {"0101010101010101", "0020000000000000", "B8061B7ECD9A21E5"},
    {"0101010101010101", "0010000000000000", "F15D0F286B65BD28"},
    {"0101010101010101", "0008000000000000", "ADD0CC8D6E5DEBA1"},
    {"0101010101010101", "0004000000000000", "E6D5F82752AD63D1"},
    {"0101010101010101", "0002000000000000", "ECBFE3BD3F591A5E"},
    {"0101010101010101", "0001000000000000", "F356834379D165CD"},
    {"0101010101010101", "0000800000000000", "2B9F982F20037FA9"},
    {"0101010101010101", "0000400000000000", "889DE068A16F0BE6"},
    {"0101010101010101", "0000200000000000", "E19E275D846A1298"},
    {"0101010101010101", "0000100000000000", "329A8ED523D71AEC"},
    {"0101010101010101", "0000080000000000", "E7FCE22557D23C97"},
    {"0101010101010101", "0000040000000000", "12A9F5817FF2D65D"},
    {"0101010101010101", "0000020000000000", "A484C3AD38DC9C19"},
    {"0101010101010101", "0000010000000000", "FBE00A8A1EF8AD72"},
    {"0101010101010101", "0000008000000000", "750D079407521363"},
    {"0101010101010101", "0000004000000000", "64FEED9C724C2FAF"},
    {"0101010101010101", "0000002000000000", "F02B263B328E2B60"},
    {"0101010101010101", "0000001000000000", "9D64555A9A10B852"},
    {"0101010101010101", "0000000800000000", "D106FF0BED5255D7"},
    {"0101010101010101", "0000000400000000", "E1652C6B138C64A5"},
    {"0101010101010101", "0000000200000000", "E428581186EC8F46"},
    {"0101010101010101", "0000000100000000", "AEB5F5EDE22D1A36"},
    {"0101010101010101", "0000000080000000", "E943D7568AEC0C5C"},
    {"0101010101010101", "0000000040000000", "DF98C8276F54B04B"},
    {"0101010101010101", "0000000020000000", "B160E4680F6C696F"},
    {"0101010101010101", "0000000010000000", "FA0752B07D9C4AB8"},
    {"0101010101010101", "0000000008000000", "CA3A2B036DBC8502"},
    {"0101010101010101", "0000000004000000", "5E0905517BB59BCF"},
    {"0101010101010101", "0000000002000000", "814EEB3B91D90726"},
    {"0101010101010101", "0000000001000000", "4D49DB1532919C9F"},
    {"0101010101010101", "0000000000800000", "25EB5FC3F8CF0621"},
    {"0101010101010101", "0000000000400000", "AB6A20C0620D1C6F"},
    {"0101010101010101", "0000000000200000", "79E90DBC98F92CCA"},
    {"0101010101010101", "0000000000100000", "866ECEDD8072BB0E"},
    {"0101010101010101", "0000000000080000", "8B54536F2F3E64A8"},
    {"0101010101010101", "0000000000040000", "EA51D3975595B86B"},
    {"0101010101010101", "0000000000020000", "CAFFC6AC4542DE31"},
    {"0101010101010101", "0000000000010000", "8DD45A2DDF90796C"},
    {"0101010101010101", "0000000000008000", "1029D55E880EC2D0"},
    {"0101010101010101", "0000000000004000", "5D86CB23639DBEA9"},
    {"0101010101010101", "0000000000002000", "1D1CA853AE7C0C5F"},
    {"0101010101010101", "0000000000001000", "CE332329248F3228"},
    {"0101010101010101", "0000000000000800", "8405D1ABE24FB942"},
    {"0101010101010101", "0000000000000400", "E643D78090CA4207"},
    {"0101010101010101", "0000000000000200", "48221B9937748A23"},
    {"0101010101010101", "0000000000000100", "DD7C0BBD61FAFD54"},
    {"0101010101010101", "0000000000000080", "2FBC291A570DB5C4"},
    {"0101010101010101", "0000000000000040", "E07C30D7E4E26E12"},
    {"0101010101010101", "0000000000000020", "0953E2258E8E90A1"},
    {"0101010101010101", "0000000000000010", "5B711BC4CEEBF2EE"},
    {"0101010101010101", "0000000000000008", "CC083F1E6D9E85F6"},
    {"0101010101010101", "0000000000000004", "D2FD8867D50D2DFE"},
    {"0101010101010101", "0000000000000002", "06E7EA22CE92708F"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
};

// NIST SP 800-17, variable key known-answer test: plaintext zero, one key bit (not a parity bit) set.
const KnownAnswer kVariableKey[] = {
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
    {"0140010101010101", "0000000000000000", "DF3B99D6577397C8"},
    {"0120010101010101", "0000000000000000", "31FE17369B5288C9"},
    {"0110010101010101", "0000000000000000", "DFDD3CC64DAE1642"},
    {"0108010101010101", "0000000000000000", "178C83CE2B399D94"},
    {"0104010101010101", "0000000000000000", "50F636324A9B7F80"},
    {"0102010101010101", "0000000000000000", "A8468EE3BC18F06D"},
    {"0101800101010101", "0000000000000000", "A2DC9E92FD3CDE92"},
    {"0101400101010101", "0000000000000000", "CAC09F797D031287"},
    {"0101200101010101", "0000000000000000", "90BA680B22AEB525"},
    {"0101100101010101", "0000000000000000", "CE7A24F350E280B6"},
    {"0101080101010101", "0000000000000000", "882BFF0AA01A0B87"},
    {"0101040101010101", "0000000000000000", "25610288924511C2"},
    {"0101020101010101", "0000000000000000", "C71516C29C75D170"},
    {"0101018001010101", "0000000000000000", "5199C29A52C9F059"},
    {"0101014001010101", "0000000000000000", "C22F0A294A71F29F"},
    {"0101012001010101", "0000000000000000", "EE371483714C02EA"},
    {"0101011001010101", "0000000000000000", "A81FBD448F9E522F"},
    {"0101010801010101", "0000000000000000", "4F644C92E192DFED"},
    {"0101010401010101", "0000000000000000", "1AFA9A66A6DF92AE"},
    {"0101010201010101", "0000000000000000", "B3C1CC715CB879D8"},
    {"0101010180010101", "0000000000000000", "19D032E64AB0BD8B"},
    {"0101010140010101", "0000000000000000", "3CFAA7A7DC8720DC"},
    {"0101010120010101", "0000000000000000", "B7265F7F447AC6F3"},
    {"0101010110010101", "0000000000000000", "9DB73B3C0D163F54"},
    {"0101010108010101", "0000000000000000", "8181B65BABF4A975"},
    {"0101010104010101", "0000000000000000", "93C9B64042EAA240"},
    {"0101010102010101", "0000000000000000", "5570530829705592"},
    {"0101010101800101", "0000000000000000", "8638809E878787A0"},
    {"0101010101400101", "0000000000000000", "41B9A79AF79AC208"},
    {"0101010101200101", "0000000000000000", "7A9BE42F2009A892"},
    {"0101010101100101", "0000000000000000", "29038D56BA6D2745"},
    {"0101010101080101", "0000000000000000", "5495C6ABF1E5DF51"},
    {"0101010101040101", "0000000000000000", "AE13DBD561488933"},
    {"0101010101020101", "0000000000000000", "024D1FFA8904E389"},
    {"0101010101018001", "0000000000000000", "D1399712F99BF02E"},
    {"0101010101014001", "0000000000000000", "14C1D7C1CFFEC79E"},
    {"0101010101012001", "0000000000000000", "1DE5279DAE3BED6F"},
    {"0101010101011001", "0000000000000000", "E941A33F85501303"},
    {"0101010101010801", "0000000000000000", "DA99DBBC9A03F379"},
    {"0101010101010401", "0000000000000000", "B7FC92F91D8E92E9"},
    {"0101010101010201", "0000000000000000", "AE8E5CAA3CA04E85"},
    {"0101010101010180", "0000000000000000", "9CC62DF43B6EED74"},
    {"0101010101010140", "0000000000000000", "D863DBB5C59A91A0"},
    {"0101010101010120", "0000000000000000", "A1AB2190545B91D7"},
    {"0101010101010110", "0000000000000000", "0875041E64C570F7"},
    {"0101010101010108", "0000000000000000", "5A594528BEBEF1CC"},
    {"0101010101010104", "0000000000000000", "FCDB3291DE21F0C0"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
};

// Rows are numbered from zero in the test name, so a failure in
// VariablePlaintext/DesKnownAnswerTest.EncryptsAndDecrypts/0 is the row with the highest plaintext
// bit set. The index counts plaintext bits from the left, from 0 to 63.
INSTANTIATE_TEST_SUITE_P(VariablePlaintext, DesKnownAnswerTest, testing::ValuesIn(kVariablePlaintext));
// Seven rows cover each key byte because the lowest bit is parity and is skipped. Index 7 is
// therefore the first row of the second byte, 0180010101010101, and the last index is 55.
INSTANTIATE_TEST_SUITE_P(VariableKey, DesKnownAnswerTest, testing::ValuesIn(kVariableKey));

// ---- Texts of any length under keys of any length ----

// Expected values from an independent DES (OpenSSL, des-ecb without padding) on the zero-padded
// text and key.
TEST(DesTextTest, MatchesIndependentReference)
{
    // The fields are std::string rather than const char* because a text may hold a zero byte:
    // "A\0B"s keeps its three bytes, where a plain pointer would end after the A.
    struct Row {
        std::string text;
        std::string key;
        std::string hex;
    };
    // The rows cover both sides of the block size. "0" fills one block after padding and gives 16
    // digits, while the nine bytes of "abcdefghi" need two blocks and give 32. "KeltSetupKey" has
    // twelve bytes, of which the first eight, "KeltSetu", take part.
    const Row rows[] = {
        {"0", "abc", "C88E416E19D7C051"},
        {"abcdefghi", "KeltSetupKey", "ABF42B05DB34C0B8CE0B77DB69A77495"},
        {"-0.5", "\xC3\xA9", "4B4910054B781E90"},
        {"A\0B"s, "", "2E411F3BC3A6D0A4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The comparison is case-sensitive, so this also fixes the output digits as upper case.
        // The next line checks that the raw form holds the same bytes as the hexadecimal one.
        EXPECT_EQ(DesEncryptTextHex(row.text, row.key), row.hex);
        EXPECT_EQ(DesEncryptText(row.text, row.key), FromHex(row.hex));
        EXPECT_EQ(DesDecryptTextHex(row.hex, row.key), row.text);
    }
}

// The ciphertext length is the text length rounded up to a multiple of eight. A text that already
// fills its blocks gets no extra padding block: 8 stays 8, while 9 becomes 16 and 17 becomes 24.
TEST(DesTextTest, CiphertextCoversTextInWholeBlocks)
{
    const std::pair<std::size_t, std::size_t> lengths[] = {
        {0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24},
    };
    for (const auto& [textLength, cipherLength] : lengths) {
        SCOPED_TRACE(textLength);
        const std::string text(textLength, 'x');
        EXPECT_EQ(DesEncryptText(text, "key").size(), cipherLength);
        // Two digits stand for each ciphertext byte, so a 17-byte text gives 24 bytes and 48
        // digits.
        EXPECT_EQ(DesEncryptTextHex(text, "key").size(), 2 * cipherLength);
    }
}

// Blocks are encrypted independently, with no chaining and no position mixed in, so a repeated
// eight-byte block repeats in the output. Adding chaining would change the ciphertext format and
// break this test.
TEST(DesTextTest, EqualBlocksGiveEqualCipherBlocks)
{
    const std::string ciphertext = DesEncryptText("ABCDEFGHABCDEFGH", "key");
    // Fatal on purpose: with any other length the two halves compared below would not be the two
    // cipher blocks.
    ASSERT_EQ(ciphertext.size(), 16u);
    EXPECT_EQ(ciphertext.substr(0, 8), ciphertext.substr(8, 8));
}

// Padding adds zero bytes and decryption strips them, so a zero at the end of the text could not
// be told from padding: "a\0" would come back as "a". Encryption throws instead of losing the
// byte.
TEST(DesTextTest, RefusesTextEndingInZeroByte)
{
    // The s suffix keeps the zero bytes, which a plain literal would lose on conversion. The
    // lengths matter too: in "abcdefg\0" the zero fills the last place of a block and needs no
    // padding, while in "abcdefgh\0" it opens a second block.
    for (const std::string& text : {"\0"s, "a\0"s, "abcdefg\0"s, "abcdefgh\0"s, "\0\0"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(DesErrorMessage([&] { DesEncryptText(text, "key"); }), kLastCharNull);
        EXPECT_EQ(DesErrorMessage([&] { DesEncryptTextHex(text, "key"); }), kLastCharNull);
    }
}

TEST(DesTextTest, RoundTripsAnyTextNotEndingInZeroByte)
{
    std::string everyByte;
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte)
        everyByte.push_back(static_cast<char>(byte));
    // Brings the length to 257 bytes, one more than 32 whole blocks, so the last block holds this
    // single character and seven padding bytes.
    everyByte.push_back('x');

    // Zero bytes at the start, in the middle and just after a block boundary must survive, since
    // each of these texts ends in some other byte.
    const std::string texts[] = {
        "", "0", "-0.5", "abcdefgh", "abcdefghi", "a\0b"s, "\0a"s, "abcdefgh\0\0x"s,
        "\x80\xFF\xC3\xA9", everyByte,
    };
    const std::string keys[] = {"", "k", "abcdefgh", "a much longer key", "\xC3\xA9\x80\xFF\0z"s};
    for (const std::string& key : keys) {
        for (const std::string& text : texts) {
            // PrintToString escapes unprintable bytes, so a failure message shows zero bytes and
            // high bytes instead of cutting or garbling the text.
            SCOPED_TRACE(testing::PrintToString(key) + " " + testing::PrintToString(text));
            EXPECT_EQ(DesDecryptText(DesEncryptText(text, key), key), text);
            const std::string hex = DesEncryptTextHex(text, key);
            // Lower-case letters are absent from the allowed set, so they would fail here. An
            // empty text gives an empty string, which passes because there is nothing to find.
            EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            EXPECT_EQ(DesDecryptTextHex(hex, key), text);
        }
    }
}

// Stripping works backwards from the end of the whole text, not block by block: a final block of
// eight zeros disappears entirely, while the same block placed first is kept because a nonzero
// byte follows it.
TEST(DesTextTest, DecryptionStripsTrailingZeroBytesOnly)
{
    const std::pair<std::string, std::string> rows[] = {
        {"ab\0\0\0\0\0\0"s, "ab"},
        {"\0\0\0\0\0\0\0\0"s, ""},
        {"a\0b\0\0\0\0\0"s, "a\0b"s},
        {"\0\0\0\0\0\0\0x"s, "\0\0\0\0\0\0\0x"s},
        {"abcdefgh\0\0\0\0\0\0\0\0"s, "abcdefgh"},
        {"\0\0\0\0\0\0\0\0abcdefgh"s, "\0\0\0\0\0\0\0\0abcdefgh"s},
    };
    for (const auto& [plaintext, expected] : rows) {
        SCOPED_TRACE(testing::PrintToString(plaintext));
        // EncryptBlocks is used because DesEncryptText refuses texts that end in a zero byte. The
        // key has exactly eight bytes, so both sides use the same one without any cutting or
        // padding.
        EXPECT_EQ(DesDecryptText(EncryptBlocks(plaintext, "blockkey"), "blockkey"), expected);
    }
}

TEST(DesTextTest, KeysAreCutAndPaddedToEightBytesAndParityBitsIgnored)
{
    struct Row {
        std::string key;
        std::string other;
        bool sameCipher;
    };
    // Bit 0 of each key byte has no effect, but bit 1 does. Changing h (0x68) to i (0x69) leaves
    // the cipher alone, whereas h to j (0x6A) changes it. "abc\x01" equals "abc" because its
    // fourth byte differs from the zero padding in bit 0 alone.
    const Row rows[] = {
        {"abc", "abc\0\0\0\0\0"s, true},
        {"", "\0\0\0\0\0\0\0\0"s, true},
        {"abcdefghXYZ", "abcdefgh", true},
        {"abcdefgh\xC3\xA9", "abcdefgh", true},
        {"abcdefgh", "`cbedgfi", true},  // every byte's least significant bit flipped
        {"abc", "abc\x01", true},
        {"abcdefgh", "abcdefgj", false},
        {"abcdefgh", "bbcdefgh", false},
        {"", "\x02", false},
    };
    const std::string text = "values 1.0 and -0.3";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.key) + " " + testing::PrintToString(row.other));
        const std::string hex = DesEncryptTextHex(text, row.key);
        EXPECT_EQ(hex == DesEncryptTextHex(text, row.other), row.sameCipher);
        // Checks equivalence from the other direction: the second key recovers the text exactly
        // when the row calls the keys the same.
        EXPECT_EQ(DesDecryptTextHex(hex, row.other) == text, row.sameCipher);
    }
}

// The format carries no checksum, so a wrong key cannot be detected by decryption itself. Callers
// get unrelated bytes and must judge the content on their own.
TEST(DesTextTest, WrongKeyDecryptsToOtherBytesWithoutError)
{
    const std::string hex = DesEncryptTextHex("0.7", "right");
    // Declared ahead of the macro, which runs its statement in an inner scope; a variable declared
    // there would be gone before the next check.
    std::string decrypted;
    EXPECT_NO_THROW(decrypted = DesDecryptTextHex(hex, "wrong"));
    EXPECT_NE(decrypted, "0.7");
}

TEST(DesTextTest, BytesAfterTheLastWholeBlockAreIgnored)
{
    const std::string ciphertext = DesEncryptText("hello", "key");
    // Each tail is shorter than eight bytes, so it can't complete another block. A tail of eight
    // or more would be decrypted and change the result.
    for (const std::string& tail : {"\x01\x02\x03\x04"s, "\0"s, "1234567"s}) {
        SCOPED_TRACE(tail.size());
        EXPECT_EQ(DesDecryptText(ciphertext + tail, "key"), "hello");
    }
    // Seven bytes hold no whole block, which yields an empty text rather than an error.
    EXPECT_EQ(DesDecryptText("1234567", "key"), "");
}

// The calls alternate keys so that a schedule left over from the previous call would show.
// Decrypting "first" comes after encrypting under "key two", and encrypting "second" again comes
// after work under "key one".
TEST(DesTextTest, EachOperationSchedulesItsOwnKey)
{
    const std::string first = DesEncryptTextHex("first", "key one");
    const std::string second = DesEncryptTextHex("second", "key two");
    EXPECT_EQ(DesDecryptTextHex(first, "key one"), "first");
    EXPECT_EQ(DesEncryptTextHex("second", "key two"), second);
    EXPECT_EQ(DesDecryptTextHex(second, "key two"), "second");
}

// Zero blocks go in and zero blocks come out: no padding block is made for an empty text, and the
// check for a final zero byte does not reject it.
TEST(DesTextTest, EmptyInputsGiveEmptyResults)
{
    EXPECT_EQ(DesEncryptText("", "key"), "");
    EXPECT_EQ(DesEncryptTextHex("", "key"), "");
    EXPECT_EQ(DesDecryptText("", "key"), "");
    EXPECT_EQ(DesDecryptTextHex("", "key"), "");
}

// ---- Hexadecimal ciphertext ----

TEST(DesHexTest, OddLastCharacterIsIgnoredUnexamined)
{
    const std::string hex = DesEncryptTextHex("0.4", "key");
    // The ciphertext has 16 digits, so each of these becomes a seventeenth character with no
    // partner. Digits are read in pairs, so even "Z" or a zero byte goes unnoticed in that place.
    for (const std::string& last : {"A"s, "0"s, "Z"s, " "s, "\0"s, "\xFF"s}) {
        SCOPED_TRACE(testing::PrintToString(last));
        EXPECT_EQ(DesDecryptTextHex(hex + last, "key"), "0.4");
    }
}

TEST(DesHexTest, NonHexCharacterInAnyPairFails)
{
    // 20 digits: only the first 16 make a whole block, yet all 20 are checked.
    const std::string valid = DesEncryptTextHex("0.4", "key") + "0A1b";
    // Confirms that the unmodified string decrypts, with its mixed case and its two surplus bytes,
    // so the failures below can be put down to the one replaced character.
    ASSERT_EQ(DesDecryptTextHex(valid, "key"), "0.4");
    for (std::size_t position = 0; position < valid.size(); ++position) {
        // Space, signs and x are included because library number parsers such as std::stoi accept
        // them in front of a number; a pair like "+1" must fail here. The zero byte checks that
        // parsing does not stop early and accept what came before.
        for (char bad : {'G', 'g', 'x', ' ', '-', '+', '\0', '\xC3'}) {
            std::string hex = valid;
            hex[position] = bad;
            SCOPED_TRACE(testing::PrintToString(hex));
            EXPECT_EQ(DesErrorMessage([&] { DesDecryptTextHex(hex, "key"); }), kNotHex);
        }
    }
}

TEST(DesHexTest, PrefixesAndSignsFail)
{
    const std::string hex = DesEncryptTextHex("0.4", "key");
    // A one-character prefix makes the length odd and shifts the pairs, but the bad character
    // lands in the first pair and is still seen. The suffix " 0" forms a full pair, so the
    // leniency towards a single last character does not cover it.
    for (const std::string& text : {"0x" + hex, "0X" + hex, " " + hex, "+" + hex, "-" + hex, hex + " 0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DesErrorMessage([&] { DesDecryptTextHex(text, "key"); }), kNotHex);
    }
}

TEST(DesHexTest, LowerCaseDigitsAreAccepted)
{
    std::string hex = DesEncryptTextHex("abcdefghijk", "key");
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values other than EOF, and plain char may be signed.
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Guards against a ciphertext made of decimal digits alone, where lowering the case would
    // change nothing and the next check would prove nothing.
    ASSERT_NE(hex, DesEncryptTextHex("abcdefghijk", "key"));
    EXPECT_EQ(DesDecryptTextHex(hex, "key"), "abcdefghijk");
}

TEST(ParseHexNumberTest, Values)
{
    // Values too long for 32 bits are not an error: the low 32 bits remain, which are the last
    // eight digits. "123456789" loses its leading 1 and gives 0x23456789. An empty string counts
    // as 0.
    const std::pair<std::string, uint32_t> rows[] = {
        {"", 0},
        {"0", 0},
        {"ff", 255},
        {"FF", 255},
        {"0a", 10},
        {"7FFFFFFF", 0x7FFFFFFFu},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0x23456789u},
        {"abcdef0123", 0xCDEF0123u},
    };
    for (const auto& [text, value] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseHexNumber(text), value);
    }
}

TEST(ParseHexNumberTest, RejectsAnythingButHexDigits)
{
    // Unlike the pairwise decoding in DesDecryptTextHex, a lone bad character is rejected here, as
    // "g" shows. "1\0"s has length two, so its zero byte must be examined as a character and not
    // taken as the end of the text.
    for (const std::string& text : {" 1"s, "1 "s, "-1"s, "+1"s, "0x1"s, "g"s, "G0"s, "1\0"s, "\xC3\xA9"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(DesErrorMessage([&] { ParseHexNumber(text); }), kNotHex);
    }
}

}  // namespace
