// Terminal system information in its plain form: refused (-1) until the trading
// library's collection is in place.
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

int CVemraFtdcUserApiImplBase::SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField*)
{
    return -1;
}
