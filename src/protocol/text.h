// SPDX-License-Identifier: MIT
// Small text helpers shared by the whole program: trimming, digits, hex and zero padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::protocol {

// Removes leading and trailing space characters only; CR, LF and tab stay.
std::string trimSpaces(std::string_view text);
// Removes leading and trailing spaces, tabs, CRs and LFs: a line read from a file, as it reads.
std::string_view trimBlanks(std::string_view text);

// A count and its noun: "1 gateway", "2 gateways".
std::string plural(long long count, std::string_view one, std::string_view many);

bool isDecimalDigit(char c);
bool isHexDigit(char c);

// Value of a hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// A whole text of 1 to 8 hexadecimal digits (either case) as a number; std::nullopt otherwise.
std::optional<std::uint32_t> hexNumber(std::string_view text);

// Appends the lowest `digits` hexadecimal digits of value, upper case, most significant first.
void appendHexUpper(std::string &out, std::uint32_t value, std::size_t digits);

// Value of a decimal digit; 0 for any other character.
int digitValue(char c);

// Character at 1-based position pos, or '\0' when the text is shorter.
char charAt(std::string_view text, std::size_t pos);

// Characters from 1-based position pos, at most count of them; empty past the end.
std::string_view midText(std::string_view text, std::size_t pos, std::size_t count);

// The number a text starts with, as a user would read it: optional leading spaces, digits, an
// optional '.' and more digits. "5/00" -> 5, "12.5" -> 12.5, "" -> 0.
double leadingNumber(std::string_view text);

// The value of the hexadecimal digits a text starts with (either case); reading stops at the first
// other character, no digit gives 0. "1F" -> 31, "3x" -> 3, "" -> 0. Saturates at the unsigned max.
unsigned leadingHexValue(std::string_view text);

// A whole field read as a non-negative decimal number: digits only, spaces around them allowed.
// std::nullopt for an empty text or any other character; saturates at the int max.
std::optional<int> decimalFieldValue(std::string_view text);

// Nearest integer, ties to even (12.5 -> 12, 13.5 -> 14); saturates at the int64 limits, NaN -> 0.
std::int64_t roundHalfEven(double value);

// The text brought to at least width characters with leading zeros; a longer text is kept whole.
std::string zeroPad(std::string_view text, std::size_t width);

// The last count characters of text (the whole text when shorter).
std::string_view rightmost(std::string_view text, std::size_t count);

// value in upper-case hexadecimal, with leading zeros up to width digits.
std::string hexUpper(unsigned value, std::size_t width);

} // namespace talvex::protocol
