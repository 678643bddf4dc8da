// SPDX-License-Identifier: GPL-3.0-or-later
// DES (FIPS 46-3) in ECB mode, with text-level operations that fit keys and texts of any length
// to the cipher's 8-byte key and blocks. Byte strings are std::string holding any byte value.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

// "Error: the last char is NULL char." or "Error: not a Hex String".
class DesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using DesBlock = std::array<uint8_t, 8>;

enum DesDirection { DesEncrypt = 0, DesDecrypt = 1 };

// Fills the module's subkey table from an 8-byte DES key (parity bits ignored).
void DesKeySchedule(const DesBlock& key);
// One block through the sixteen rounds with the subkey table of the last DesKeySchedule.
DesBlock DesCryptBlock(DesDirection direction, const DesBlock& block);

std::string DesEncryptText(const std::string& text, const std::string& key);
std::string DesDecryptText(const std::string& ciphertext, const std::string& key);
std::string DesEncryptTextHex(const std::string& text, const std::string& key);
std::string DesDecryptTextHex(const std::string& hexText, const std::string& key);

// Hexadecimal digits to a 32-bit value; digits beyond the eighth shift the earliest ones out.
uint32_t ParseHexNumber(const std::string& text);
