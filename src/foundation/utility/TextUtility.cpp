/*
 * Text checks, time stamps and a password scrambling built on a few private helpers. One helper
 * measures trailing blanks, so trim, isValidNumber and isValidDate all treat a trailing ' ' the
 * same way. Both time stamps come from a single time-of-day reading, split into local fields and
 * hundredths. PWDDecode undoes PWDEncode only while both use the same alphabet, base and key
 * functions, so changing any of them leaves earlier encoded text undecodable.
 */
#include "foundation/utility/TextUtility.h"

#include <arpa/inet.h>
#include <sys/time.h>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char PWD_ALPHABET[] = "mN3bV7cX1zL5kJ9hG2fD6sA0pO4iU8yTrEqWtBxHaYeKlCgMjFuInPoQdRvSwZ";
const int PWD_BASE = 62;

// The scrambling of the byte at position (0-based): a byte mask and a high part, both
// from the position, so equal bytes at different positions look different.
int pwdKey(size_t position)
{
    // The mask stays within 0..255, so XOR with a byte still gives a byte; for position 0 it is (1
    // * 151 + 61) & 0xFF = 212.
    return static_cast<int>(((position + 1) * 151 + 61) & 0xFF);
}

int pwdHigh(size_t position)
{
    // A multiple of 256 from 0 to 14 * 256, added above the masked byte. PWDDecode strips it again
    // with & 0xFF.
    return static_cast<int>((position + 1) % 15) * 256;
}

int pwdDigit(char c)
{
    // strchr would find the terminating '\0' of the alphabet, so a '\0' is turned away before the
    // search.
    const char* at = c == '\0' ? nullptr : strchr(PWD_ALPHABET, c);
    return at == nullptr ? -1 : static_cast<int>(at - PWD_ALPHABET);
}

size_t lengthWithoutTrailingBlanks(const char* text)
{
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ') {
        --length;
    }
    return length;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void localNow(struct tm* local, int* hundredths)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, local);
    *hundredths = static_cast<int>(now.tv_usec / 1000 / 10);
}

int twoDigits(const char* text)
{
    // Assumes both characters are digits; every caller has checked them first.
    return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

char* trim(char* text)
{
    // An all-blank text becomes empty, because the length then drops to 0.
    text[lengthWithoutTrailingBlanks(text)] = '\0';
    return text;
}

std::string& trimstring(std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    return text;
}

const char* getLongTime()
{
    static char buffer[64];
    struct tm local;
    int hundredths = 0;
    localNow(&local, &hundredths);
    snprintf(buffer, sizeof(buffer), "%04d%02d%02d%02d%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             hundredths);
    return buffer;
}

const char* getShortTime()
{
    static char buffer[64];
    struct tm local;
    int hundredths = 0;
    localNow(&local, &hundredths);
    snprintf(buffer, sizeof(buffer), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

bool isValidNumber(const char* text)
{
    size_t length = lengthWithoutTrailingBlanks(text);
    int digits = 0;
    int points = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (isDigit(c)) {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else if (!((c == '-' || c == '+') && i == 0)) {
            return false;
        }
    }
    // "-" alone fails for lack of a digit, ".5" passes, "1.2.3" fails on its second point, and a
    // sign after position 0 fails.
    return digits > 0 && points <= 1;
}

bool isValidDate(const char* text)
{
    size_t length = lengthWithoutTrailingBlanks(text);
    if (length != 8) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
    }
    struct tm day;
    memset(&day, 0, sizeof(day));
    day.tm_year = twoDigits(text) * 100 + twoDigits(text + 2) - 1900;
    day.tm_mon = twoDigits(text + 4) - 1;
    day.tm_mday = twoDigits(text + 6);
    day.tm_sec = 1;
    // -1 lets mktime decide on daylight saving itself instead of taking a fixed setting.
    day.tm_isdst = -1;
    // mktime normalises fields that are out of range. Day 31 of a 30-day month becomes the 1st of
    // the next month, so the printed text no longer equals the input.
    if (mktime(&day) == static_cast<time_t>(-1)) {
        return false;
    }
    char printed[32];
    if (strftime(printed, sizeof(printed), "%Y%m%d", &day) == 0) {
        return false;
    }
    return strncmp(printed, text, 8) == 0 && printed[8] == '\0';
}

bool isValidTime(const char* text)
{
    // Unlike the date and number checks, trailing blanks are not removed, so "123000 " fails.
    if (strlen(text) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
    }
    return twoDigits(text) <= 23 && twoDigits(text + 2) <= 59 && twoDigits(text + 4) <= 59;
}

bool CheckIpAddressMatch(const char* address1, const char* address2, const char* mask)
{
    if (address1 == nullptr || address2 == nullptr || mask == nullptr) {
        return false;
    }
    if (strlen(address1) == 32 || strlen(address2) == 32) {
        return strcmp(address1, address2) == 0;
    }
    // A text that is no address (or mask) matches nothing; inet_addr would make it all
    // ones and so equal to any other such text.
    struct in_addr first;
    struct in_addr second;
    struct in_addr bits;
    if (inet_aton(address1, &first) == 0 || inet_aton(address2, &second) == 0 ||
        inet_aton(mask, &bits) == 0) {
        return false;
    }
    return CheckIpAddressMatch(first.s_addr, second.s_addr, bits.s_addr);
}

bool CheckIpAddressMatch(unsigned long address1, unsigned long address2, unsigned long mask)
{
    // XOR marks the bits where the addresses differ, and only differences inside the mask count.
    // For example, 0b1100 and 0b1010 under mask 0b0001 give 0b0110 & 0b0001 = 0, so they match.
    return ((address1 ^ address2) & mask) == 0;
}

bool isRecovery(int argc, char** argv)
{
    // argc > 0 is tested first, so argv[argc - 1] is never read before the array.
    return argc > 0 && argv != nullptr && argv[argc - 1] != nullptr &&
           strcmp(argv[argc - 1], "recovery") == 0;
}

bool PWDEncode(const char* password, char* output)
{
    size_t length = strlen(password);
    for (size_t i = 0; i < length; ++i) {
        int byte = static_cast<unsigned char>(password[i]);
        // For 'A' (65) at position 0: 65 ^ 212 = 149, plus 0 * 256 = 149. The most a value can
        // reach is 255 + 14 * 256 = 3839, and 3839 / 62 = 61, so the first digit always stays
        // inside the alphabet.
        int value = (byte ^ pwdKey(i)) + pwdHigh(i);
        output[2 * i] = PWD_ALPHABET[value / PWD_BASE];
        output[2 * i + 1] = PWD_ALPHABET[value % PWD_BASE];
    }
    output[2 * length] = '\0';
    return true;
}

bool PWDDecode(const char* encoded, char* output)
{
    size_t length = strlen(encoded);
    // Empty output is set first, so every early return leaves output terminated.
    output[0] = '\0';
    if (length % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < length / 2; ++i) {
        int high = pwdDigit(encoded[2 * i]);
        int low = pwdDigit(encoded[2 * i + 1]);
        if (high < 0 || low < 0) {
            output[i] = '\0';
            return false;
        }
        // & 0xFF removes the pwdHigh part, which is a multiple of 256, and XOR with the same key
        // returns the original byte.
        int byte = ((high * PWD_BASE + low) & 0xFF) ^ pwdKey(i);
        if (byte < 0x20 || byte > 0x7E) {
            output[i] = '\0';
            return false;
        }
        output[i] = static_cast<char>(byte);
    }
    output[length / 2] = '\0';
    return true;
}
