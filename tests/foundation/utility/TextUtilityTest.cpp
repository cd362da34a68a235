/*
 * Table-driven checks of the text helpers: trimming, time stamps, validation of numbers, dates and
 * times, address matching under a mask, the recovery argument and the password form. Each failing
 * case is printed with its input so the row can be found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/utility/TextUtility.h"

// trim cuts only trailing spaces and stops at a tab, so "a b \t " loses just its last space;
// trimstring also cuts leading blanks and changes its argument in place.
TEST(TextUtilityTest, TrimRemovesTrailingBlanksOnly)
{
    struct
    {
        const char* in;
        const char* out;
    } cases[] = {{"ab  ", "ab"}, {"   ", ""}, {"", ""}, {" ab", " ab"}, {"a b \t ", "a b \t"}};
    for (const auto& c : cases) {
        char buffer[16];
        strcpy(buffer, c.in);
        EXPECT_STREQ(c.out, trim(buffer)) << '[' << c.in << ']';
    }
    std::string s = "  ab ";
    EXPECT_EQ("ab", trimstring(s));
    EXPECT_EQ("ab", s);
    std::string blanks = "   ";
    EXPECT_EQ("", trimstring(blanks));
}

TEST(TextUtilityTest, TimesAreDigitStrings)
{
    // Only length and digits are checked, so the test holds at any clock time.
    std::string longTime = getLongTime();
    std::string shortTime = getShortTime();
    ASSERT_EQ(16u, longTime.size());
    ASSERT_EQ(14u, shortTime.size());
    EXPECT_EQ(std::string::npos, longTime.find_first_not_of("0123456789"));
    EXPECT_EQ(std::string::npos, shortTime.find_first_not_of("0123456789"));
}

TEST(TextUtilityTest, NumberForms)
{
    struct
    {
        const char* text;
        bool valid;
    } cases[] = {{"-1.5", true},   {"+7", true},   {"12.", true}, {"42  ", true}, {".5", true},
                 {"1.2.3", false}, {"1-2", false}, {"-", false},  {".", false},   {"", false},
                 {"   ", false},   {" 4", false},  {"4a", false}};
    // Trailing blanks are accepted and leading ones are not; a sign only at the front, at most one
    // dot, and at least one digit.
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, isValidNumber(c.text)) << '[' << c.text << ']';
    }
    std::string longNumber(500, '7');
    EXPECT_TRUE(isValidNumber(longNumber.c_str()));
}

TEST(TextUtilityTest, DateAndTimeForms)
{
    struct
    {
        const char* text;
        bool valid;
    } dates[] = {{"19991231", true},   {"20240229", true},   {"20240230", false},
                 {"20230229", false},  {"19990013", false},  {"19990001", false},
                 {"19991200", false},  {"19991231  ", true}, {"1999123", false},
                 {"199912311", false}, {"1999a231", false}};
    // Exactly eight digits with a real month and day, a leap day only in a leap year, and trailing
    // blanks accepted.
    for (const auto& c : dates) {
        EXPECT_EQ(c.valid, isValidDate(c.text)) << c.text;
    }
    struct
    {
        const char* text;
        bool valid;
    } times[] = {{"235959", true},  {"000000", true}, {"240000", false},  {"236000", false},
                 {"235960", false}, {"23595", false}, {"2359590", false}, {"23595 ", false}};
    // Six digits, hours up to 23, minutes and seconds up to 59; here a trailing blank fails.
    for (const auto& c : times) {
        EXPECT_EQ(c.valid, isValidTime(c.text)) << c.text;
    }
}

TEST(TextUtilityTest, IpAddressMatchUnderMask)
{
    EXPECT_TRUE(CheckIpAddressMatch("192.168.1.7", "192.168.1.9", "255.255.255.0"));
    EXPECT_FALSE(CheckIpAddressMatch("192.168.1.7", "192.168.1.9", "255.255.255.255"));
    // A null mask or address fails even when the two addresses are equal.
    EXPECT_FALSE(CheckIpAddressMatch("192.168.1.7", "192.168.1.7", nullptr));
    EXPECT_FALSE(CheckIpAddressMatch(nullptr, "192.168.1.7", "0.0.0.0"));
    std::string long1(32, 'a');
    std::string long2 = long1;
    EXPECT_TRUE(CheckIpAddressMatch(long1.c_str(), long2.c_str(), "0.0.0.0"));
    long2[31] = 'b';
    EXPECT_FALSE(CheckIpAddressMatch(long1.c_str(), long2.c_str(), "0.0.0.0"));
    // The numeric form compares the bits the mask keeps: 0x0A000001 and 0x0A0000FF share their top
    // 24 bits.
    EXPECT_TRUE(CheckIpAddressMatch(0x0A000001ul, 0x0A0000FFul, 0xFFFFFF00ul));
    EXPECT_FALSE(CheckIpAddressMatch(0x0A000001ul, 0x0B000001ul, 0xFF000000ul));
}

// A text that is no dotted address (nor the mask) never matches; all ones written as
// an address is one.
TEST(TextUtilityTest, UnparsableAddressOrMaskNeverMatches)
{
    struct Case
    {
        const char* address1;
        const char* address2;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"garbage", "junk", "255.255.255.255", false},
        {"garbage", "garbage", "255.255.255.255", false},
        {"garbage", "255.255.255.255", "255.255.255.255", false},
        {"192.168.1.7", "192.168.1.7", "mask", false},
        {"192.168.1.7", "192.168.1.7", "", false},
        {"", "", "0.0.0.0", false},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255", true},
        {"10.0.0.1", "10.0.0.2", "255.0.0.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.match, CheckIpAddressMatch(c.address1, c.address2, c.mask))
            << c.address1 << " / " << c.address2 << " / " << c.mask;
    }
}

TEST(TextUtilityTest, RecoveryIsTheLastArgument)
{
    char prog[] = "prog";
    char recovery[] = "recovery";
    char other[] = "x";
    char* withRecovery[] = {prog, recovery};
    char* recoveryFirst[] = {prog, recovery, other};
    // Only a last argument of "recovery" counts; the program name alone (argc 1) or no arguments
    // do not.
    EXPECT_TRUE(isRecovery(2, withRecovery));
    EXPECT_FALSE(isRecovery(3, recoveryFirst));
    EXPECT_FALSE(isRecovery(1, withRecovery));
    EXPECT_FALSE(isRecovery(0, withRecovery));
}

TEST(TextUtilityTest, PasswordFormRoundTrips)
{
    const char* passwords[] = {"s3cr3t!A", "", "~ ~ ~ ~", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    for (const char* password : passwords) {
        char encoded[80];
        char decoded[40];
        // The encoded buffer needs two characters per password character plus a terminator, 65
        // bytes for the 32-character case.
        ASSERT_TRUE(PWDEncode(password, encoded));
        EXPECT_EQ(2 * strlen(password), strlen(encoded));
        EXPECT_EQ(std::string::npos,
                  std::string(encoded).find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        // strstr finds an empty needle at the start, so the empty password is checked against "#"
        // instead.
        EXPECT_EQ(nullptr, strstr(encoded, password[0] != '\0' ? password : "#"));
        ASSERT_TRUE(PWDDecode(encoded, decoded));
        EXPECT_STREQ(password, decoded);
    }
    char encoded[20];
    PWDEncode("aa", encoded);
    // The two 'a's encode differently, so a character's form depends on its position.
    EXPECT_NE(0, strncmp(encoded, encoded + 2, 2));  // the position changes the form
}

TEST(TextUtilityTest, PasswordDecodeRefusesBadForms)
{
    char decoded[16];
    // Odd length and a character other than a letter or digit are refused; the third form comes
    // from PWDEncode itself and is still refused.
    EXPECT_FALSE(PWDDecode("abc", decoded));
    EXPECT_FALSE(PWDDecode("a-", decoded));
    char encoded[8];
    PWDEncode("\x01", encoded);
    EXPECT_FALSE(PWDDecode(encoded, decoded));
}
