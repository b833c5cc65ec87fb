/*
 * Parses leading spaces, an optional sign, an optional "$" or "0x" prefix and then digits up to
 * the very end of the text into a 32-bit integer, with StrToInt turning a false from TryStrToInt
 * into an exception.
 */
#include <cstdint>

#include "Exceptions.h"

// `value` is written only just before true is returned, so a failed call leaves the caller's
// number alone.
bool TryStrToInt(const std::string& text, int& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Rejects empty text, a lone sign and a bare prefix such as "$" or "0x".
    if (i >= n) return false;
    uint64_t acc = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checked after each digit, so the 64-bit accumulator cannot wrap however long the text
        // is.
        if (acc > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        // "-2147483648" passes but "2147483648" does not; the negation runs in 64 bits because
        // that magnitude does not fit an int.
        if (acc > (negative ? 2147483648ull : 2147483647ull)) return false;
        value = negative ? static_cast<int>(-static_cast<int64_t>(acc)) : static_cast<int>(acc);
    } else {
        // Hexadecimal covers the whole 32-bit pattern, as the class library's
        // does; the sign negates that pattern modulo 2^32, so "-$80000000"
        // is the smallest integer rather than an overflow.
        const auto bits = static_cast<uint32_t>(acc);
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
    }
    return true;
}

int StrToInt(const std::string& text) {
    int value = 0;
    if (!TryStrToInt(text, value)) throw EConvertError(Format(SInvalidInteger, text));
    return value;
}
