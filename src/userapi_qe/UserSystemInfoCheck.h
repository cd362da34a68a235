// CheckUserSystemInfoRecord: the record check that terminal system information must pass
// before it is sent, for any record with the members of the user-system-information field
// (the catalogue field type and the public record share one layout). Stateless; any thread.
//
// Rules, in order; the first broken one gives -1, a record breaking none gives 0:
//   an at sign in BrokerID, in UserID; ClientSystemInfoLen outside 1..272; an at sign in
//   ClientPublicIP; ClientIPPort above 65535 read as unsigned (negative ports fail); an at
//   sign in ClientLoginTime, in ClientAppID. ClientSystemInfo, OldClientPublicIP and
//   ClientLoginRemark are not examined.
// A text member is searched up to its first zero byte and never beyond its own end, so an
// unterminated member does not make the search run into its neighbours.
#ifndef VEMRA_USERAPI_QE_USERSYSTEMINFOCHECK_H
#define VEMRA_USERAPI_QE_USERSYSTEMINFOCHECK_H

#include <cstring>

class CFTDUserSystemInfoField;

// The user API's check of a system-information field: CheckUserSystemInfoRecord on it.
int CheckUserSystemInfo(CFTDUserSystemInfoField* field);

template <size_t N>
bool TextHasAtSign(const char (&text)[N])
{
    return std::memchr(text, '@', strnlen(text, N)) != nullptr;
}

template <class TRecord>
int CheckUserSystemInfoRecord(const TRecord& record)
{
    if (TextHasAtSign(record.BrokerID) || TextHasAtSign(record.UserID)) {
        return -1;
    }
    // Unsigned after subtracting one: 0 and every negative length fail as well as 273 and up.
    if (static_cast<unsigned int>(record.ClientSystemInfoLen) - 1u >= 272u) {
        return -1;
    }
    if (TextHasAtSign(record.ClientPublicIP)) {
        return -1;
    }
    if (static_cast<unsigned int>(record.ClientIPPort) > 65535u) {
        return -1;
    }
    if (TextHasAtSign(record.ClientLoginTime) || TextHasAtSign(record.ClientAppID)) {
        return -1;
    }
    return 0;
}

#endif
