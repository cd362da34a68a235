#!/usr/bin/env python3
"""Generates the forwarding members of the trading facade (CFtdcTraderApiImpl).

Reads the same tables as gen_userapi.py (through its Model, so both see one set of checked
rows) and writes the trading library's public header with its slot lists (emitted by
gen_userapi's emit_trader and emit_slots):

  VemraFtdcTraderApi.h   CVemraFtdcTraderSpi (155 callbacks, empty default bodies) and
                         CVemraFtdcTraderApi (125 pure operations), public; it includes the
                         records header (--records-header, VemraFtdcRecords.h by default)
  TraderApiSlots.inc, TraderSpiSlots.inc
                         VEMRA_SLOT(Class, Name, slot) per virtual, for ABI checks

and two fragments, each included inside the class body of CFtdcTraderApiImpl:

  TraderApiForwards.inc  one inline override per trading operation that is a plain forward:
                         `R Name(params) override { return m_pUserApi->Name(args); }`
  TraderSpiForwards.inc  one inline override per trading callback that is a plain forward:
                         `void OnX(params) override { if (spi) spi->OnX(args); }`; the
                         callbacks the facade acts on itself are only declared

The operations and callbacks the facade writes by hand are listed below; every other
trading operation and callback is forwarded with its arguments unchanged.

Usage:
  gen_traderapi.py --tables DIR --trader-tables DIR --catalogue FILE --out DIR
                   [--records-header H]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facade_gen  # noqa: E402
import gen_userapi  # noqa: E402

# Trading operations with a body of the facade's own.
OWN_OPERATIONS = ('Release', 'Init', 'RegisterSpi', 'RegisterUserSystemInfo',
                  'SubmitUserSystemInfo', 'ReqUserLogin')
# Trading callbacks that update the facade's state before they forward.
OWN_CALLBACKS = ('OnFrontDisconnected', 'OnRspAuthenticate')

HEADER = facade_gen.header('gen_traderapi.py')


def emit_api_forwards(m):
    out = [HEADER, '// Inside class CFtdcTraderApiImpl: the trading operations that forward unchanged.\n']
    facade_gen.require_listed(OWN_OPERATIONS, m.trader_ops, 'own operation %s is not a trading operation')
    for op in m.trader_ops:
        if op['name'] in OWN_OPERATIONS:
            continue
        user = m.declaration(m.op_by_name[op['name']])
        if (user['result'], user['params']) != (op['result'], op['params']):
            raise gen_userapi.TableError('trading operation %s differs from the user API one' % op['name'])
        out.append(facade_gen.operation_forward(op, facade_gen.arg_names(op['params'])))
    return ''.join(out)


def emit_spi_forwards(m):
    out = [HEADER, '// Inside class CFtdcTraderApiImpl: the user callbacks passed on to the application.\n']
    facade_gen.require_listed(OWN_CALLBACKS, m.trader_cbs, 'own callback %s is not a trading callback')
    for cb in m.trader_cbs:
        params = m.callback_params(cb)
        if cb['name'] in OWN_CALLBACKS:
            out.append('void %s(%s) override;\n' % (cb['name'], params))
            continue
        out.append(facade_gen.callback_forward('CVemraFtdcTraderSpi', 'm_pTraderSpi', cb['name'], params,
                                               facade_gen.arg_names(params)))
    return ''.join(out)


def emit(m, args):
    return {'VemraFtdcTraderApi.h': gen_userapi.emit_trader(m, args.records_header),
            'TraderApiSlots.inc': gen_userapi.emit_slots('CVemraFtdcTraderApi',
                                                         [op['name'] for op in m.trader_ops]),
            'TraderSpiSlots.inc': gen_userapi.emit_slots('CVemraFtdcTraderSpi',
                                                         [cb['name'] for cb in m.trader_cbs]),
            'TraderApiForwards.inc': emit_api_forwards(m),
            'TraderSpiForwards.inc': emit_spi_forwards(m)}


def main(argv):
    return facade_gen.main(argv, 'gen_traderapi', 'Generate the trading interface and facade forwards.',
                           emit, lambda ap: ap.add_argument('--records-header', default='VemraFtdcRecords.h'))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
