#!/usr/bin/env python3
"""Generates the public interface of the market-data library and its facade's forwards.

Reads the same tables as gen_userapi.py (through its Model, so both see one set of checked
rows: the md columns of UserApiOperations.tab and UserSpiCallbacks.tab) and writes:

  VemraFtdcMdApi.h      CVemraFtdcMdSpi (13 callbacks, empty default bodies) and
                        CVemraFtdcMdApi (15 pure operations), public; no destructor slot
  MdApiForwards.inc     inside CFtdcMdApiImpl: one inline override per operation that is a
                        plain forward; the operations the facade writes itself are declared
  MdSpiForwards.inc     inside CFtdcMdApiImpl: one inline override per market-data callback,
                        passing it on to the application's callback object when one is set
  MdApiSlots.inc, MdSpiSlots.inc   VEMRA_SLOT(class, virtual, slot) rows for the order tests

Usage:
  gen_mdapi.py --tables DIR --trader-tables DIR --catalogue FILE --out DIR --records-header H
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facade_gen  # noqa: E402
import gen_userapi  # noqa: E402

# Operations with a body of the facade's own; RegisterSpi takes the market-data callback type.
OWN_OPERATIONS = ('Release', 'RegisterSpi', 'RegisterFensUserInfo')
OPERATION_COUNT = 15
CALLBACK_COUNT = 13

HEADER = facade_gen.header('gen_mdapi.py')


def arg_names(params):
    # 'char* ppInstrumentID[]' forwards as ppInstrumentID.
    return facade_gen.arg_names(params.replace('[]', ''))


def md_operations(m):
    ops = sorted((op for op in m.ops if op['mslot'] is not None), key=lambda op: op['mslot'])
    if [op['mslot'] for op in ops] != list(range(1, OPERATION_COUNT + 1)):
        raise gen_userapi.TableError('market-data operation slots are not 1..%d' % OPERATION_COUNT)
    if [op['slot'] for op in ops] != sorted(op['slot'] for op in ops):
        raise gen_userapi.TableError('market-data operations are not in the order of the user API')
    out = []
    for op in ops:
        d = m.declaration(op)
        if op['name'] == 'RegisterSpi':
            d = dict(result='void', params='CVemraFtdcMdSpi* pSpi')
        out.append(dict(name=op['name'], result=d['result'], params=d['params']))
    facade_gen.require_listed(OWN_OPERATIONS, out, 'own operation %s is not a market-data operation')
    return out


def md_callbacks(m):
    cbs = sorted((cb for cb in m.cbs if cb['mslot'] is not None), key=lambda cb: cb['mslot'])
    if [cb['mslot'] for cb in cbs] != list(range(1, CALLBACK_COUNT + 1)):
        raise gen_userapi.TableError('market-data callback slots are not 1..%d' % CALLBACK_COUNT)
    return cbs


MD_USE = ('Use: CreateFtdcMdApi; RegisterSpi, RegisterFront (or RegisterNameServer and RegisterFensUserInfo);'
          ' Init. Then wait for OnFrontConnected, which follows the completion of the front\'s handshake (no'
          ' request is accepted before the handshake completes): log in there, and subscribe once OnRspUserLogin has succeeded. After'
          ' OnFrontDisconnected the library connects again by itself; subscriptions do not survive that, so'
          ' every OnFrontConnected needs the login and the subscriptions again. Release ends the object.')

SUBSCRIPTIONS = (' A subscription list goes out in packages of 34 instruments, taken whole or refused whole:'
                 ' a list of 50,000 instruments (1,471 packages) is taken whole while the front reads; one'
                 ' that could not be held whole is refused (-1) and nothing of it is sent. The longest list'
                 ' one call takes is 141,882 instruments, 4,173 packages, even while the socket takes'
                 ' everything; a longer one returns -1. An instrument id longer than 80 characters is cut'
                 ' to its first 80. A null array or a count of 0 sends one empty package (0 when it is'
                 ' accepted).')

MARKET_DATA = ('Market data, as delivered. Subscriptions are the front connection\'s: after a reconnection'
               ' nothing arrives until the application has logged in and subscribed again, and a subscription'
               ' accepted (0) but not yet written when the connection ends is dropped. Depth records from'
               ' the front connection are delivered in every mode: the UDP and multicast feeds add their'
               ' records to them, they do not replace them. With the multicast feed, quote records'
               ' (OnRtnForQuoteRsp) pass the same instrument filter as depth records, which only'
               ' SubscribeMarketData and UnSubscribeMarketData feed: SubscribeForQuoteRsp alone receives no'
               ' multicast quote. The filter takes each (un)subscription list as the call is'
               ' made, whatever the call returns, and is cleared when the front connection is lost: a'
               ' subscription refused (-1) while the connection is down still enters the filter, so that'
               ' instrument\'s multicast records arrive after the reconnection without a new subscription.'
               ' A depth record can still be delivered shortly after UnSubscribeMarketData has returned (up'
               ' to 0.5 s was seen). The multicast receiver takes a datagram only from the announced source'
               ' address and from the group\'s port (the source sends from the port it sends to); any other'
               ' is dropped. The first datagram from the announced source after each join of the'
               ' group (the first join, a rejoin, a change of group) is not delivered, whatever it holds:'
               ' its arrival shows that the group reaches this host, and the receiver then tells the'
               ' front, over the front connection, that the feed has started; records are delivered'
               ' from the next datagram on. UDP and multicast records are delivered as they arrive: no order or'
               ' duplicate check, and the fields a record cut short lacks read as zeros or empty text (the'
               ' instrument id included), except what is completed from the last full record of the'
               ' instrument: its prices, and text members such as ExchangeID. The receiver\'s'
               ' threads are not independent of the API thread: the receiver\'s OnRtnDepthMarketData (and'
               ' the multicast OnRtnForQuoteRsp) run under a lock that the API thread takes for every depth'
               ' record of the front connection, so a receiver callback that blocks stops the API thread'
               ' (every callback of the connection) at its next depth record, and the receiver waits while'
               ' the API thread delivers an incremental depth record.')

MD_OPERATION_NOTES = {
    'Init': 'Starts the API thread, which connects to the registered fronts and makes every callback.'
            ' Register the callback object and the fronts first.',
    'RegisterFront': gen_userapi.OPERATION_NOTES['RegisterFront'] + ' With bIsUsingUdp alone, the UDP feed is'
                     ' asked for at the same host and port over UDP.',
    'ReqUserLogin': 'Direct request: logs in. The library fills TradingDay, InterfaceProductInfo, ProtocolInfo'
                    ' and ClientIPAddress, sends an empty MacAddress as 00:00:00:00:00:00 and encrypts the'
                    ' password with the key of the handshake. 0 accepted; -1 ' + gen_userapi.BEFORE_CONNECTED +
                    ', or ' + gen_userapi.HELD_FULL + '.',
}
for name in ('SubscribeMarketData', 'UnSubscribeMarketData', 'SubscribeForQuoteRsp', 'UnSubscribeForQuoteRsp'):
    MD_OPERATION_NOTES[name] = gen_userapi.RESULT_BY_FLOW['direct'] + SUBSCRIPTIONS

MD_CALLBACK_NOTES = {
    'OnFrontConnected': 'The front connection is up and its handshake done: requests are accepted from now on'
                        ' (also from this callback). Log in (ReqUserLogin) and, once OnRspUserLogin has'
                        ' succeeded, subscribe. Called again after every reconnection, which needs both'
                        ' again.',
}


def emit_header(m, ops, cbs, records_header):
    g = gen_userapi.guard('VemraFtdcMdApi.h')
    out = [HEADER, """// Public interface of the market-data library. CVemraFtdcMdApi: %d operations in a fixed
// virtual-table order, no destructor slot; made by CreateFtdcMdApi, ended by Release.
// CVemraFtdcMdSpi: %d callbacks in a fixed virtual-table order, called by the library on its
// API reactor thread, except OnRtnDepthMarketData and OnRtnForQuoteRsp, which a UDP or
// multicast receiver calls on its own thread; record pointers are valid only during the call.
// Both orders are the library's binary interface.
#ifndef %s
#define %s

#include "%s"
#include "VemraFtdcApiCommon.h"

#ifndef VEMRA_MD_API_EXPORT
#define VEMRA_MD_API_EXPORT __attribute__((visibility("default")))
#endif

%sclass CVemraFtdcMdSpi
{
public:
""" % (len(ops), len(cbs), g, g, records_header,
       gen_userapi.spi_comment('The library calls them on its API thread, the one that Init starts, except'
                               ' OnRtnDepthMarketData and OnRtnForQuoteRsp from a UDP or multicast feed,'
                               ' which the feed\'s receiver thread calls: one callback object may then be'
                               ' called from two threads at once (and the two wait for each other at depth'
                               ' records: see the market data below).',
                               [cb['name'] for cb in cbs]))]
    for cb in cbs:
        out.append(gen_userapi.callback_comment(cb['name'], MD_CALLBACK_NOTES))
        out.append('    virtual void %s(%s) {}\n'
                   % (cb['name'], gen_userapi.comment_out_names(m.callback_params(cb))))
    out.append("""
protected:
    ~CVemraFtdcMdSpi() = default;
};

%sclass CVemraFtdcMdApi
{
public:
    // Makes a market-data object with a user API of its own. bIsUsingUdp alone takes market
    // data from the UDP front of each registered front, both flags from the multicast group
    // the front announces, neither from the front connection only; bIsMulticast alone does
    // what neither does (no receiver is made: the front connection only).
%s    VEMRA_MD_API_EXPORT static CVemraFtdcMdApi* CreateFtdcMdApi(const char* pszFlowPath, bool bIsUsingUdp,
                                                                bool bIsMulticast);
    // The library's version text; owned by the library.
    VEMRA_MD_API_EXPORT static const char* GetApiVersion();

""" % (gen_userapi.comment_block([MD_USE, gen_userapi.ADDRESS_FORMS, gen_userapi.ADDRESS_RULES,
                                  gen_userapi.CONNECTING, gen_userapi.HANDSHAKE,
                                  gen_userapi.requests_comment('ReqUserLogout', 'ReqQryMulticastInstrument',
                                                               'ReqUserLogin and the subscriptions',
                                                               'a later query can leave before an earlier'
                                                               ' logout', SUBSCRIPTIONS),
                                  MARKET_DATA, gen_userapi.OUTPUT]),
       gen_userapi.flow_files_comment('DialogRsp.con, QueryRsp.con and TradingDay.con')))
    for op in ops:
        out.append(gen_userapi.operation_comment(m, op['name'], MD_OPERATION_NOTES))
        out.append('    virtual %s %s(%s) = 0;\n' % (op['result'], op['name'], op['params']))
    out.append('\nprotected:\n    ~CVemraFtdcMdApi() = default;\n};\n\n#endif\n')
    return ''.join(out)


def emit_api_forwards(m, ops):
    out = [HEADER, '// Inside class CFtdcMdApiImpl: the market-data operations.\n']
    for op in ops:
        if op['name'] in OWN_OPERATIONS:
            out.append('%s %s(%s) override;\n' % (op['result'], op['name'], op['params']))
            continue
        out.append(facade_gen.operation_forward(op, arg_names(op['params'])))
    return ''.join(out)


def emit_spi_forwards(m, cbs):
    out = [HEADER, '// Inside class CFtdcMdApiImpl: the user callbacks passed on to the application.\n']
    for cb in cbs:
        params = m.callback_params(cb)
        out.append(facade_gen.callback_forward('CVemraFtdcMdSpi', 'm_pMdSpi', cb['name'], params,
                                               arg_names(params)))
    return ''.join(out)


def emit(m, args):
    ops = md_operations(m)
    cbs = md_callbacks(m)
    return {'VemraFtdcMdApi.h': emit_header(m, ops, cbs, args.records_header),
            'MdApiForwards.inc': emit_api_forwards(m, ops),
            'MdSpiForwards.inc': emit_spi_forwards(m, cbs),
            'MdApiSlots.inc': gen_userapi.emit_slots('CVemraFtdcMdApi', [op['name'] for op in ops]),
            'MdSpiSlots.inc': gen_userapi.emit_slots('CVemraFtdcMdSpi', [cb['name'] for cb in cbs])}


def main(argv):
    return facade_gen.main(argv, 'gen_mdapi', 'Generate the market-data interface and facade forwards.', emit,
                           lambda ap: ap.add_argument('--records-header', default='VemraFtdcRecords.h'))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
