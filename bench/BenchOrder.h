// BenchOrder: the one order record the user API benchmarks send: an order insert of
// broker 9999, investor 00001, instrument cu2501, limit price 70000, volume 1, every
// other member zero.
#ifndef VEMRA_BENCH_BENCHORDER_H
#define VEMRA_BENCH_BENCHORDER_H

#include <cstring>

#include "userapi_qe/VemraFtdcUserApiImpl.h"

inline CVemraFtdcInputOrderField BenchOrder()
{
    CVemraFtdcInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.BrokerID, "9999");
    strcpy(order.InvestorID, "00001");
    strcpy(order.InstrumentID, "cu2501");
    order.LimitPrice = 70000.0;
    order.VolumeTotalOriginal = 1;
    return order;
}

#endif
