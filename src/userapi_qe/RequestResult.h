// The int results of the request operations and of the trading facade's terminal
// system-information operations (RegisterUserSystemInfo, SubmitUserSystemInfo). Part of
// the public contract: the values never change.
#ifndef VEMRA_USERAPI_QE_REQUESTRESULT_H
#define VEMRA_USERAPI_QE_REQUESTRESULT_H

// Request operations.
constexpr int REQUEST_ACCEPTED = 0;
// Cannot be sent now, and nothing of the call is sent: no connected session whose
// handshake has completed, or it is closing; or the request flow already holds its most
// packages waiting (10000); or a direct call the session could not hold whole (its
// packages, each counted at the largest size, on top of what it holds would pass
// 16 MiB).
constexpr int REQUEST_NOT_SENT = -1;
constexpr int REQUEST_QUERY_OUTSTANDING = -2;
constexpr int REQUEST_QUERY_RATE_REACHED = -3;
// The terminal system information failed its record check.
constexpr int REQUEST_SYSTEM_INFO_REFUSED = -5;

// The trading facade's system-information operations, beside REQUEST_ACCEPTED and
// REQUEST_SYSTEM_INFO_REFUSED.
// A header of 15 bytes or less, or a length below the kept 264 bytes.
constexpr int SYSTEM_INFO_BAD_FORMAT = -1;
// The header cipher cannot be set up: not collected by the collecting library.
constexpr int SYSTEM_INFO_NOT_COLLECTED = -2;
constexpr int SYSTEM_INFO_REGISTER_NOT_PERMITTED = -3;
constexpr int SYSTEM_INFO_SUBMIT_NOT_PERMITTED = -4;
// The deciphered header's version byte is not '0' to '3'.
constexpr int SYSTEM_INFO_BAD_VERSION = -6;
// Longer than the kept 264 bytes with a 'T' at byte 264.
constexpr int SYSTEM_INFO_TRAILING_RECORD = -7;

#endif
