// Small text utilities: trimming blanks, the local time as digit strings, checks of the
// form of numbers, dates, times and IPv4 addresses, recognising a "recovery" start, and
// a printable form of a password.
//
// Thread use: getLongTime and getShortTime return static buffers shared by every caller
// (overwritten by each call); the rest keep no state and any thread may call them.
#ifndef VEMRA_FOUNDATION_UTILITY_TEXTUTILITY_H
#define VEMRA_FOUNDATION_UTILITY_TEXTUTILITY_H

#include <string>

// Removes trailing ' ' characters in place; returns text.
char* trim(char* text);
// Removes leading and trailing ' ' characters in place; returns text.
std::string& trimstring(std::string& text);

// Local time as "%04d%02d%02d%02d%02d%02d%02d" (year to second, then hundredths).
const char* getLongTime();
// Local time as "%04d%02d%02d%02d%02d%02d".
const char* getShortTime();

// Without its trailing blanks: only digits, '.' and a leading '-' or '+'; at least one
// digit and at most one '.'. Any length is accepted; nothing is copied.
bool isValidNumber(const char* text);
// Without its trailing blanks: exactly eight digits yyyymmdd naming a day that exists
// (checked by letting the system normalise the day in local time).
bool isValidDate(const char* text);
// Exactly six digits hhmmss, hh <= 23, mm and ss <= 59; nothing trimmed.
bool isValidTime(const char* text);

// False when any text is null. When either address is exactly 32 characters long, the
// two texts must be equal; otherwise the dotted IPv4 forms must agree in every bit set
// in mask. An address or mask text that is no dotted IPv4 form never matches.
bool CheckIpAddressMatch(const char* address1, const char* address2, const char* mask);
bool CheckIpAddressMatch(unsigned long address1, unsigned long address2, unsigned long mask);

// True when the last command-line argument is "recovery".
bool isRecovery(int argc, char** argv);

// A reversible scrambling that makes a password printable: each byte becomes two
// characters of a 62-character alphabet, so output needs 2 * strlen(password) + 1 bytes.
// It hides nothing from anyone who has this code: it is not protection, and the result
// must be kept as carefully as the password itself. Returns true.
bool PWDEncode(const char* password, char* output);
// The inverse; output needs strlen(encoded) / 2 + 1 bytes. False for an odd length, a
// character outside the alphabet, or a decoded byte that is not printable (output then
// holds what was decoded so far, terminated).
bool PWDDecode(const char* encoded, char* output);

#endif
