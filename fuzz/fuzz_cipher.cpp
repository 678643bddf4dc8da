// SPDX-License-Identifier: GPL-3.0-or-later
// The text cipher, its hexadecimal form and ParseHexNumber: decrypt(encrypt(x)) == x wherever the
// functions take x, the exact error texts where they refuse it, and the hexadecimal parsing
// against the C library's.
#include "FuzzCheck.h"
#include "paramfile/DES.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

const char kNotHex[] = "Error: not a Hex String";

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string UpperHex(const std::string& bytes)
{
    std::string hex;
    for (char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the first eight bytes of a key count, and a shorter key is padded with zero bytes.
std::string EightByteKey(const std::string& key)
{
    std::string eight = key.substr(0, 8);
    eight.resize(8, '\0');
    return eight;
}

void CheckEncryption(const std::string& text, const std::string& key)
{
    if (!text.empty() && text.back() == '\0') {
        for (auto encrypt : {DesEncryptText, DesEncryptTextHex}) {
            try {
                encrypt(text, key);
                Require(false, "a text ending in a zero byte is refused");
            } catch (const DesError& refusal) {
                RequireMessage(refusal, "Error: the last char is NULL char.");
            }
        }
        return;
    }
    const std::string ciphertext = DesEncryptText(text, key);
    Require(ciphertext.size() == (text.size() + 7) / 8 * 8, "whole blocks, no more");
    Require(DesDecryptText(ciphertext, key) == text, "decrypt(encrypt(x)) == x");
    Require(DesEncryptText(text, EightByteKey(key)) == ciphertext, "the key's first eight bytes count");

    const std::string hex = DesEncryptTextHex(text, key);
    Require(hex == UpperHex(ciphertext), "upper-case hexadecimal of the ciphertext");
    Require(DesDecryptTextHex(hex, key) == text, "hex decrypt(encrypt(x)) == x");
    Require(DesDecryptTextHex(Lower(hex), key) == text, "lower-case hexadecimal reads the same");
}

// Any bytes decrypt: whole blocks only, trailing zero bytes dropped, so encrypting the result gives
// back the ciphertext's leading blocks, and the blocks after them are the dropped zeros.
void CheckDecryption(const std::string& ciphertext, const std::string& key)
{
    const std::string text = DesDecryptText(ciphertext, key);
    Require(text.empty() || text.back() != '\0', "no trailing zero byte");
    const std::string wholeBlocks = ciphertext.substr(0, ciphertext.size() / 8 * 8);
    const std::string again = DesEncryptText(text, key);
    Require(again.size() <= wholeBlocks.size() && wholeBlocks.compare(0, again.size(), again) == 0,
            "encrypt(decrypt(c)) leads c");
    Require(DesDecryptText(wholeBlocks.substr(again.size()), key).empty(), "the rest decrypts to zeros");
}

void CheckHexDecryption(const std::string& hexText, const std::string& key)
{
    // Pairs of digits; a last odd digit is not read.
    std::string ciphertext;
    bool hex = true;
    for (std::size_t i = 0; i + 1 < hexText.size() && hex; i += 2) {
        hex = IsHexDigit(hexText[i]) && IsHexDigit(hexText[i + 1]);
        if (hex)
            ciphertext += static_cast<char>(std::stoul(hexText.substr(i, 2), nullptr, 16));
    }
    try {
        const std::string text = DesDecryptTextHex(hexText, key);
        Require(hex, "a text with a non-hexadecimal pair is refused", hexText);
        Require(text == DesDecryptText(ciphertext, key), "hex decrypt equals decrypt of the bytes");
    } catch (const DesError& refusal) {
        Require(!hex, "only a non-hexadecimal pair is refused", hexText);
        RequireMessage(refusal, kNotHex);
    }
}

void CheckHexNumber(const std::string& text)
{
    bool hex = true;
    for (char c : text)
        hex = hex && IsHexDigit(c);
    try {
        const uint32_t value = ParseHexNumber(text);
        Require(hex, "a non-hexadecimal digit is refused", text);
        // Digits beyond the eighth shift the earliest ones out: the last eight make the value.
        const std::string last = text.size() > 8 ? text.substr(text.size() - 8) : text;
        const uint32_t expected = last.empty() ? 0 : uint32_t(std::stoul(last, nullptr, 16));
        Require(value == expected, "the value of the last eight digits", text);
    } catch (const DesError& refusal) {
        Require(!hex, "only a non-hexadecimal digit is refused", text);
        RequireMessage(refusal, kNotHex);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(12);
    const std::string text = input.ConsumeRemainingBytesAsString();
    CheckEncryption(text, key);
    CheckDecryption(text, key);
    CheckHexDecryption(text, key);
    CheckHexNumber(text);
    return 0;
}
