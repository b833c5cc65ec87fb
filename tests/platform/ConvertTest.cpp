#include <gtest/gtest.h>

#include "Exceptions.h"

TEST(StrToInt, AcceptsDecimalAndHexForms) {
    struct Case { const char* text; int value; } cases[] = {
        {"0", 0}, {"80", 80}, {"-5", -5}, {"+7", 7}, {" 12", 12}, {"0x20", 32}, {"0X20", 32},
        {"$20", 32}, {"$ff", 255}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        // A sign before a hexadecimal number negates its 32-bit pattern.
        {"-$1", -1}, {"-$7FFFFFFF", -2147483647}, {"-$80000000", -2147483647 - 1}, {"-0x80000000", -2147483647 - 1},
        {"-$FFFFFFFF", 1}, {"+$80000000", -2147483647 - 1}, {"-$0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsOtherTextWithTheMessage) {
    for (const char* text : {"", "abc", "12 ", "1.5", "0x", "$", "2147483648", "e", "3s", " ", "-$100000000", "-$", "-0x"}) {
        int v = 99;
        EXPECT_FALSE(TryStrToInt(text, v)) << text;
        EXPECT_EQ(v, 99);
        try {
            StrToInt(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}
