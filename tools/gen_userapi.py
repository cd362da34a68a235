#!/usr/bin/env python3
"""Generates the user API's interfaces, request operations and response dispatch from tables.

Inputs (all data files in the repository):
  UserApiOperations.tab         one row per CVemraFtdcUserApi operation, in virtual-table order
  UserApiCoreDeclarations.tab   declarations of the operations the session core writes by hand
  UserSpiCallbacks.tab          one row per CVemraFtdcUserSpi callback, in virtual-table order,
                                plus the dispatch rows without a callback of their own
  TraderApiOwnDeclarations.tab  trading operations whose declaration is the facade's own
  the field catalogue (JSON)    field types with their public records, and the package-type
                                table; every record type is taken from the package type's
                                field list, never guessed from a name

Usage:
  gen_userapi.py --tables DIR --trader-tables DIR --catalogue FILE --out DIR
                 [--records-header NAME] [--check-only]

--records-header names the header that defines the public CVemraFtdc...Field records; it is
included by every generated public header. Without it, the generator writes
VemraFtdcRecordStub.h (forward declarations only) and includes that instead; the stub is enough
for the interface headers, not for the .inc bodies.
Every table is checked before anything is written; any fault is reported and the exit status
is 1. Output files are rewritten only when their content changes.

Generated files:
  VemraFtdcApiCommon.h      VEMRA_TE_RESUME_TYPE and CVemraFtdcFrontInfoField
  VemraFtdcUserSpi.h        CVemraFtdcUserSpi: the 477 callbacks, empty default bodies
  VemraFtdcUserApi.h        CVemraFtdcUserApi: the 429 pure operations, CreateFtdcUserApi,
                            GetApiVersion
  UserApiSlots.inc, UserSpiSlots.inc
                            VEMRA_SLOT(Class, Name, slot) per virtual, for ABI checks
The trading facade's public header and slot lists are emitted by emit_trader and
emit_slots here and written by gen_traderapi.py.
  UserApiRequestDecls.inc   inside class CVemraFtdcUserApiImpl: the 404 request declarations
  UserApiRequestBodies.inc  in a .cpp: their definitions
  UserApiHandlerDecls.inc   inside class CVemraFtdcUserApiImpl: the 470 handler declarations
  UserApiHandlerBodies.inc  in a .cpp: their definitions
  UserApiDispatch.inc       inside `switch (TID) { ... }` of HandleResponse: one case per TID

What the including code must provide
------------------------------------
UserApiRequestBodies.inc is included in a .cpp after the complete definitions of
CVemraFtdcUserApiImpl, every CFTD...Field type (with static `m_Describe`, a CFieldDescribe)
and every public CVemraFtdc...Field record, <cstring>. Each body uses only:
  CRequestScope(this, tid, requestId)
        a scope object: locks m_reqMutex, prepares m_reqPackage with
        PreparePackage(tid, 'L', 0x34) and sets the header's RequestId to requestId; its
        destructor unlocks m_reqMutex;
  void CRequestScope::AppendField(const CFieldDescribe* describe, const void* field);
        AllocField(describe->m_FieldID, describe->m_StreamSize) on m_reqPackage, then
        StructToStream into it;
  int RequestToDialogFlow(); int RequestToQueryFlow(); int RequestToQueryFlowWithOutFreqLimit();
        the flow routines, called while the scope holds m_reqMutex;
  int m_sessionReqSeq;
        the session request counter; the four counted operations advance it under m_reqMutex
        (wrapping, never overflowing) and write it into the record copy's SessionReqSeq.
The caller's record is copied whole into a local field record (the two have one layout; a
static_assert checks the sizes) and never written.

UserApiHandlerBodies.inc is included in a .cpp with the same definitions; each handler is
  void CVemraFtdcUserApiImpl::On<Package>(CFTDCPackage* pPackage, unsigned short nSequenceSeries)
and calls exactly one of these members of the including class:
  template <class TField, class TRecord> void HandleAnswer(CFTDCPackage*,
        void (CVemraFtdcUserSpi::*)(TRecord*, CVemraFtdcRspInfoField*, int, bool));
  template <class TField, class TRecord> void HandleReturn(CFTDCPackage*,
        void (CVemraFtdcUserSpi::*)(TRecord*));
  template <class TField, class TRecord> void HandleErrReturn(CFTDCPackage*,
        void (CVemraFtdcUserSpi::*)(TRecord*, CVemraFtdcRspInfoField*));
  void HandleErrorPackage(CFTDCPackage*);                       (RspError)
  void HandleDepthMarketData(CFTDCPackage*, unsigned short);    (RtnDepthMarketData)
TField is the catalogue field type, TRecord its public record (same layout).
Because the Impl declares a handler named OnRtnDepthMarketData, the session core's store
refresh of the same name needs `using CVemraFtdcUserApiImplBase::OnRtnDepthMarketData;` in the
Impl if the Impl calls it unqualified.

UserApiDispatch.inc uses the names `pPackage` (CFTDCPackage*) and `nSequenceSeries`
(unsigned short) and calls, besides the generated handlers, the session core's
OnRspUserLogin, OnRspUserPasswordUpdate, OnRspAuthenticate, OnIntlRtnDissemination and
OnIntlRtnDepthMarketData, each (CFTDCPackage*, unsigned short). A TID without a case falls to
the including switch's default.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_output import write_if_changed  # noqa: E402


class TableError(Exception):
    pass


def read_table(path, ncols):
    rows = []
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            cols = [c.strip() for c in line.rstrip('\n').split('|')]
            if len(cols) != ncols:
                raise TableError('%s:%d: %d columns, expected %d' % (path, lineno, len(cols), ncols))
            rows.append((lineno, cols))
    return rows


class Catalogue:
    """Field types (name -> public record, members) and package types (name -> tid, fields),
    from the catalogue's rows (arrays)."""

    def __init__(self, path):
        with open(path, encoding='utf-8') as f:
            data = json.load(f)
        self.public = {}
        self.members = {}
        for ft in data['field_types']:
            name, pub = ft[1], ft[2]
            self.public[name] = pub
            self.members[name] = [(m[0], m[1]) for m in ft[6]]
        self.packages = {}
        for pt in data['package_types']:
            tid, name, fields = pt[0], pt[1], [f[0] for f in pt[2]]
            if name in self.packages:
                raise TableError('catalogue: package name %s twice' % name)
            self.packages[name] = (int(tid, 16), fields)


RSPINFO = 'CFTDRspInfoField'


def strip_record(rec):
    return rec[len('CVemraFtdc'):-len('Field')]


class Model:
    def __init__(self, args):
        self.errors = []
        self.cat = Catalogue(args.catalogue)
        self.load_operations(args.tables)
        self.load_callbacks(args.tables)
        self.load_trader(args.trader_tables)
        self.check_counts()

    def err(self, msg):
        self.errors.append(msg)

    # -- operations -------------------------------------------------------------------------
    def load_operations(self, tables):
        decls = {}
        for ln, (name, result, params) in read_table(os.path.join(tables, 'UserApiCoreDeclarations.tab'), 3):
            if name in decls:
                self.err('core declaration %s twice' % name)
            decls[name] = (result, params)
        self.ops = []
        seen = set()
        for ln, c in read_table(os.path.join(tables, 'UserApiOperations.tab'), 9):
            slot, name, kind, package, flow, counter, offered, tslot, mslot = c
            op = dict(slot=int(slot), name=name, kind=kind, package=package, flow=flow,
                      counter=counter == 'seq', offered=offered,
                      tslot=None if tslot == '-' else int(tslot),
                      mslot=None if mslot == '-' else int(mslot))
            if name in seen:
                self.err('operation %s twice' % name)
            seen.add(name)
            if op['slot'] != len(self.ops) + 1:
                self.err('operation %s: slot %d out of order' % (name, op['slot']))
            if flow not in ('dialog', 'query', 'query-unlimited', 'direct', '-'):
                self.err('operation %s: unknown flow %s' % (name, flow))
            if offered not in ('trader', 'md', 'both', '-'):
                self.err('operation %s: unknown facade %s' % (name, offered))
            want = {(True, True): 'both', (True, False): 'trader', (False, True): 'md', (False, False): '-'}
            if want[(op['tslot'] is not None, op['mslot'] is not None)] != offered:
                self.err('operation %s: offered %s disagrees with its facade slots' % (name, offered))
            if package != '-' and package not in self.cat.packages:
                self.err('operation %s: package %s not in the package-type table' % (name, package))
            if kind == 'core':
                if name not in decls:
                    self.err('core operation %s has no declaration' % name)
                else:
                    op['result'], op['params'] = decls.pop(name)
            elif kind == 'request':
                self.check_request(op)
            else:
                self.err('operation %s: unknown kind %s' % (name, kind))
            self.ops.append(op)
        for name in decls:
            self.err('core declaration %s has no operation' % name)
        self.op_by_name = {op['name']: op for op in self.ops}

    def check_request(self, op):
        name, package = op['name'], op['package']
        if package != name:
            self.err('request %s sends package %s: a request sends the package of its own name' % (name, package))
        if package not in self.cat.packages:
            return
        tid, fields = self.cat.packages[package]
        op['tid'] = tid
        op['fields'] = fields
        if not package.startswith('Req'):
            self.err('request %s: package %s is not a request' % (name, package))
        if len(fields) not in (1, 2):
            self.err('request %s: %d fields' % (name, len(fields)))
        if len(fields) == 2 and fields[0] != 'CFTDTransferHeaderField':
            self.err('request %s: a two-field request begins with the transfer header' % name)
        for ft in fields:
            if ft not in self.cat.public:
                self.err('request %s: field type %s not in the catalogue' % (name, ft))
            elif not self.cat.public[ft]:
                self.err('request %s: field type %s has no public record' % (name, ft))
        want = 'dialog'
        if name.startswith('ReqQry'):
            want = 'query-unlimited' if name.startswith('ReqQryMaxOrderVolume') else 'query'
        if op['flow'] != want:
            self.err('request %s: flow %s, its name gives %s' % (name, op['flow'], want))
        if op['counter']:
            members = self.cat.members.get(fields[0], [])
            if not members or members[-1] != ('SessionReqSeq', 'i'):
                self.err('request %s: counter rule but %s does not end with an int SessionReqSeq'
                         % (name, fields[0]))

    # -- callbacks --------------------------------------------------------------------------
    def load_callbacks(self, tables):
        self.cbs = []
        self.dispatch = []
        tids = {}
        for ln, c in read_table(os.path.join(tables, 'UserSpiCallbacks.tab'), 9):
            slot, name, package, tpl, record, offered, tslot, mslot, params = c
            cb = dict(slot=None if slot == '-' else int(slot), name=name, package=package,
                      template=tpl, record=record, offered=offered, params=params,
                      tslot=None if tslot == '-' else int(tslot),
                      mslot=None if mslot == '-' else int(mslot))
            if tpl not in ('answer', 'return', 'errreturn', 'error', 'depth', 'core', 'md', 'none', 'event'):
                self.err('callback %s: unknown template %s' % (name, tpl))
                continue
            if cb['slot'] is not None:
                if cb['slot'] != len(self.cbs) + 1:
                    self.err('callback %s: slot %d out of order' % (name, cb['slot']))
                self.cbs.append(cb)
            elif tpl != 'md':
                self.err('dispatch row %s without a callback must be md' % package)
            want = {(True, True): 'both', (True, False): 'trader', (False, True): 'md', (False, False): '-'}
            if want[(cb['tslot'] is not None, cb['mslot'] is not None)] != offered:
                self.err('callback %s: offered %s disagrees with its facade slots' % (name, offered))
            if tpl == 'event':
                if package != '-':
                    self.err('event %s names a package' % name)
                continue
            if package not in self.cat.packages:
                self.err('callback %s: package %s not in the package-type table' % (name, package))
                continue
            if cb['slot'] is not None and name != 'On' + package:
                self.err('callback %s: package %s, the callback is On + package name' % (name, package))
            tid, fields = self.cat.packages[package]
            cb['tid'] = tid
            if tid in tids:
                self.err('TID 0x%X dispatched twice (%s, %s)' % (tid, tids[tid], package))
            tids[tid] = package
            self.dispatch.append(cb)
            self.check_response(cb, fields)
        self.cb_by_name = {cb['name']: cb for cb in self.cbs}

    def check_response(self, cb, fields):
        name, package, tpl = cb['name'], cb['package'], cb['template']
        prefix = {'answer': 'Rsp', 'return': 'Rtn', 'errreturn': 'ErrRtn', 'error': 'Rsp', 'depth': 'Rtn',
                  'core': 'Rsp', 'none': 'Rsp', 'md': 'IntlRtn'}[tpl]
        if not package.startswith(prefix) or (tpl == 'return' and package.startswith('ErrRtn')):
            self.err('callback %s: template %s does not fit package %s' % (name, tpl, package))
        if tpl in ('answer', 'return', 'errreturn', 'depth'):
            others = [f for f in fields if f != RSPINFO]
            if len(others) != 1:
                self.err('package %s: %d field types besides %s, a handler needs exactly one'
                         % (package, len(others), RSPINFO))
                return
            has_info = RSPINFO in fields
            if tpl in ('answer', 'errreturn') and not has_info:
                self.err('package %s: answer or error return without %s' % (package, RSPINFO))
            if tpl in ('return', 'depth') and has_info:
                self.err('package %s: return with %s' % (package, RSPINFO))
            if cb['record'] != 'catalogue':
                self.err('callback %s: generated handler rows take their record from the catalogue' % name)
            pub = self.cat.public.get(others[0])
            if not pub:
                self.err('package %s: field type %s has no public record' % (package, others[0]))
            cb['field'], cb['record'] = others[0], pub
        elif tpl in ('error', 'none'):
            if fields != [RSPINFO]:
                self.err('package %s: expected %s only' % (package, RSPINFO))
        elif tpl == 'core':
            if not cb['record'].startswith('CVemraFtdc'):
                self.err('callback %s: a session-core answer names its record' % name)

    # -- trading facade -----------------------------------------------------------------------
    def load_trader(self, tables):
        own = {}
        for ln, (slot, name, result, params) in read_table(os.path.join(tables, 'TraderApiOwnDeclarations.tab'), 4):
            own[int(slot)] = dict(slot=int(slot), name=name, result=result, params=params)
        slots = {}
        for op in self.ops:
            if op['tslot'] is not None:
                slots.setdefault(op['tslot'], []).append(op['name'])
        for slot, o in own.items():
            if slot in slots and slots[slot] != [o['name']]:
                self.err('trading slot %d: %s and %s' % (slot, slots[slot], o['name']))
            slots.setdefault(slot, [o['name']])
        self.trader_ops = []
        for slot in sorted(slots):
            if len(slots[slot]) != 1:
                self.err('trading slot %d taken by %s' % (slot, slots[slot]))
            name = slots[slot][0]
            if slot in own:
                o = own[slot]
                entry = dict(name=name, result=o['result'], params=o['params'])
            else:
                entry = dict(name=name, **self.declaration(self.op_by_name[name]))
            self.trader_ops.append(entry)
        if sorted(slots) != list(range(1, len(slots) + 1)):
            self.err('trading operation slots are not 1..%d' % len(slots))
        tcbs = sorted((cb['tslot'], cb['slot'], cb['name']) for cb in self.cbs if cb['tslot'] is not None)
        if [t for t, _, _ in tcbs] != list(range(1, len(tcbs) + 1)):
            self.err('trading callback slots are not 1..%d' % len(tcbs))
        if [s for _, s, _ in tcbs] != sorted(s for _, s, _ in tcbs):
            self.err('trading callbacks are not in the order of the user callbacks')
        self.trader_cbs = [self.cb_by_name[n] for _, _, n in tcbs]
        mcbs = sorted((cb['mslot'], cb['slot']) for cb in self.cbs if cb['mslot'] is not None)
        if [s for _, s in mcbs] != sorted(s for _, s in mcbs) or [m for m, _ in mcbs] != list(range(1, len(mcbs) + 1)):
            self.err('market-data callback slots are not 1..%d in user order' % len(mcbs))

    def check_counts(self):
        reqs = [op for op in self.ops if op['kind'] == 'request']
        flows = {}
        for op in reqs:
            flows[op['flow']] = flows.get(op['flow'], 0) + 1
        expect = [
            ('operations', len(self.ops), 429),
            ('request operations', len(reqs), 404),
            ('core operations', len(self.ops) - len(reqs), 25),
            ('dialog requests', flows.get('dialog', 0), 267),
            ('query requests', flows.get('query', 0), 135),
            ('unlimited query requests', flows.get('query-unlimited', 0), 2),
            ('counted requests', sum(op['counter'] for op in self.ops), 4),
            ('requests offered by the trading facade', sum(op['tslot'] is not None for op in reqs), 105),
            ('requests offered by the market-data facade', sum(op['mslot'] is not None for op in reqs), 2),
            ('callbacks', len(self.cbs), 477),
            ('dispatched TIDs', len(self.dispatch), 476),
            ('generated handlers', sum(cb['template'] in ('answer', 'return', 'errreturn', 'error', 'depth')
                                       for cb in self.dispatch), 470),
            ('answer handlers', sum(cb['template'] == 'answer' for cb in self.dispatch), 410),
            ('return handlers', sum(cb['template'] == 'return' for cb in self.dispatch), 33),
            ('error-return handlers', sum(cb['template'] == 'errreturn' for cb in self.dispatch), 25),
            ('trading operations', len(self.trader_ops), 125),
            ('trading callbacks', len(self.trader_cbs), 155),
            ('trading answer callbacks', sum(cb['template'] in ('answer', 'core') for cb in self.trader_cbs), 109),
            ('trading return callbacks', sum(cb['template'] == 'return' for cb in self.trader_cbs), 26),
            ('trading error-return callbacks', sum(cb['template'] == 'errreturn' for cb in self.trader_cbs), 16),
            ('trading connection callbacks', sum(cb['template'] == 'event' for cb in self.trader_cbs), 3),
            ('market-data operations', sum(op['mslot'] is not None for op in self.ops), 15),
            ('market-data callbacks', sum(cb['mslot'] is not None for cb in self.cbs), 13),
        ]
        for what, got, want in expect:
            if got != want:
                self.err('%s: %d, expected %d' % (what, got, want))

    # -- declarations -----------------------------------------------------------------------
    def declaration(self, op):
        if op['kind'] == 'core':
            return dict(result=op['result'], params=op['params'])
        params = []
        for ft in op.get('fields', []):
            rec = self.cat.public.get(ft) or 'void'
            params.append('%s* p%s' % (rec, strip_record(rec)))
        params.append('int nRequestID')
        return dict(result='int', params=', '.join(params))

    def callback_params(self, cb, named=True):
        tpl = cb['template']
        rec = cb['record']
        if tpl == 'event':
            return '' if cb['params'] == 'void' else cb['params']
        p = []
        if tpl in ('answer', 'return', 'errreturn', 'depth', 'core'):
            p.append('%s* p%s' % (rec, strip_record(rec)))
        if tpl in ('answer', 'errreturn', 'error', 'core', 'none'):
            p.append('CVemraFtdcRspInfoField* pRspInfo')
        if tpl in ('answer', 'error', 'core', 'none'):
            p += ['int nRequestID', 'bool bIsLast']
        return ', '.join(p)

    def records(self):
        recs = set(['CVemraFtdcRspInfoField'])
        for op in self.ops:
            for ft in op.get('fields', []):
                if self.cat.public.get(ft):
                    recs.add(self.cat.public[ft])
            for word in op.get('params', '').replace(',', ' ').replace('*', ' ').split():
                if word.startswith('CVemraFtdc') and word != 'CVemraFtdcUserSpi' and word != 'CVemraFtdcFrontInfoField':
                    recs.add(word)
        for cb in self.cbs:
            if cb['record'].startswith('CVemraFtdc'):
                recs.add(cb['record'])
        recs.add('CVemraFtdcUserSystemInfoField')
        recs.add('CVemraFtdcReqUserLoginField')
        return sorted(recs)


def comment_out_names(params):
    """'int nReason, bool bIsLast' -> 'int /*nReason*/, bool /*bIsLast*/' for empty bodies."""
    out = []
    for p in [x.strip() for x in params.split(',') if x.strip()]:
        cut = max(p.rfind('*'), p.rfind(' '))
        out.append('%s /*%s*/' % (p[:cut + 1].rstrip(), p[cut + 1:]) if p[cut] == ' '
                   else '%s /*%s*/' % (p[:cut + 1], p[cut + 1:]))
    return ', '.join(out)


GENERATED = '// Generated by tools/gen_userapi.py from src/userapi_qe/tables and the field catalogue.\n' \
            '// Do not edit: change the tables and rebuild.\n'


def guard(name):
    return 'VEMRA_GENERATED_' + name.upper().replace('.', '_')


def emit_common():
    return GENERATED + """// Types of the public interfaces that are not catalogue records. Plain data; any thread.
#ifndef %(g)s
#define %(g)s

// Where a topic starts at each login: the login carries, for each subscribed topic, a
// sequence number that tells the front where to start.
//   VEMRA_TERT_RESTART  0: the topic from the start of the trading day.
//   VEMRA_TERT_RESUME   the count in the topic's counter file: after the last record received.
//   VEMRA_TERT_QUICK    -1: only what the front publishes after the login.
//   VEMRA_TERT_NONE     public topic: -2, none of the topic. SubscribePrivateTopic stores it
//                       as VEMRA_TERT_RESUME, so the private topic never carries -2.
// A topic whose Subscribe...Topic is never called is left out of the login and has no counter
// file; records the front still sends on it are delivered as they come, neither checked for
// gaps nor counted.
enum VEMRA_TE_RESUME_TYPE
{
    VEMRA_TERT_RESTART = 0,
    VEMRA_TERT_RESUME = 1,
    VEMRA_TERT_QUICK = 2,
    VEMRA_TERT_NONE = 3
};

// Filled by GetFrontInfo: the current front and the limits it granted.
struct CVemraFtdcFrontInfoField
{
    char FrontAddress[101];
    int QryFreq;
    int FTDPkgFreq;
};

#endif
""" % dict(g=guard('VemraFtdcApiCommon.h'))


def emit_user_spi(m, records_header):
    out = [GENERATED, """// Callback interface of the user API: %d callbacks in a fixed virtual-table order, each with
// an empty default body. The user API calls them on its own threads (the API reactor thread,
// or a market-data receiver's thread for market data); record pointers are valid only during
// the call. No data, no virtual destructor: objects are never deleted through this interface.
#ifndef %s
#define %s

#include "%s"

class CVemraFtdcUserSpi
{
public:
""" % (len(m.cbs), guard('VemraFtdcUserSpi.h'), guard('VemraFtdcUserSpi.h'), records_header)]
    for cb in m.cbs:
        out.append('    virtual void %s(%s) {}\n' % (cb['name'], comment_out_names(m.callback_params(cb))))
    out.append('\nprotected:\n    ~CVemraFtdcUserSpi() = default;\n};\n\n#endif\n')
    return ''.join(out)


def emit_user_api(m, records_header):
    out = [GENERATED, """// Programming interface of the user API: %d pure operations in a fixed virtual-table order
// (the facades call them by that order). The only implementation is made by CreateFtdcUserApi
// and ended by Release; there is no destructor slot. Request operations may be called from any
// thread between CreateFtdcUserApi and Release.
#ifndef %s
#define %s

#include "%s"
#include "VemraFtdcApiCommon.h"
#include "VemraFtdcUserSpi.h"

class CVemraFtdcUserApi
{
public:
    // Makes a user API with its own reactor; flowPath prefixes its counter files.
    static CVemraFtdcUserApi* CreateFtdcUserApi(const char* pszFlowPath, bool bIsUsingUdp, bool bIsMulticast);
    // The library's version text; owned by the library.
    static const char* GetApiVersion();

""" % (len(m.ops), guard('VemraFtdcUserApi.h'), guard('VemraFtdcUserApi.h'), records_header)]
    for op in m.ops:
        d = m.declaration(op)
        out.append('    virtual %s %s(%s) = 0;\n' % (d['result'], op['name'], d['params']))
    out.append('\nprotected:\n    ~CVemraFtdcUserApi() = default;\n};\n\n#endif\n')
    return ''.join(out)


# -- what the facade headers tell an application ------------------------------------------
# The text of each facade header's comments: what the generated declarations cannot say.
# Requests are described by their flow column; the hand-written operations by name. A facade
# generator may pass notes of its own, which take precedence over these.

BEFORE_CONNECTED = 'before the handshake has completed or once the connection is closing'
# What a direct request cannot take: the session holds at most 16 MiB of direct packages, and a
# call is judged as if every one of its packages were held at the largest size.
HELD_FULL = ('when the session could not hold the whole request, each of its packages counted at the largest'
             ' size (4,020 bytes), on top of the direct packages it holds for a socket that is not taking'
             ' bytes (at most 16 MiB, 16,777,216 bytes); nothing of it is sent')

RESULT_BY_FLOW = {
    'dialog': 'Dialog flow. 0 accepted; -1 ' + BEFORE_CONNECTED + ', or with 10,000 dialog requests not yet'
              ' written.',
    'query-unlimited': 'Query flow, without the query limits. 0 accepted; -1 ' + BEFORE_CONNECTED + ', or'
                       ' with 10,000 queries not yet written.',
    'query': 'Query flow. 0 accepted; -1 ' + BEFORE_CONNECTED + ', or with 10,000 queries not yet written;'
             ' -2 a query is still unanswered (one at a time; after 30 s it no longer counts); -3 the'
             ' per-second query limit of the login answer is reached.',
    'direct': 'Direct request. 0 accepted; -1 ' + BEFORE_CONNECTED + ', or ' + HELD_FULL + '.',
}

SYSTEM_INFO_CODES = ('-2 the header cannot be deciphered; -6 the deciphered header is not of a known kind;'
                     ' -7 a length over 264 with byte 264 \'T\'; -5 the record fails its check.')

OPERATION_NOTES = {
    'Release': 'Ends the object: stops and joins its threads (the market-data feeds\' first), closes the'
               ' connection and frees it; the pointer is invalid afterwards. No call of the object may be'
               ' running on another of the application\'s threads, or start on one, once Release begins,'
               ' except a Join entered before (see Join).'
               ' That rule speaks of the application\'s own threads: a callback still running when Release'
               ' begins may make requests, and every callback has ended before Release returns. Call it'
               ' from an application thread, never from a callback: there it would wait for its own'
               ' thread, so it ends the process with a fatal design error instead.',
    'Init': 'Starts the API thread, which connects to the registered fronts and makes every callback.'
            ' Register the callback object, the fronts and the topics first.',
    'Join': 'Waits until the API thread has ended, which only Release brings about: a Join entered before'
            ' Release begins returns once Release has stopped the API thread, while Release goes on to free'
            ' the object, so nothing of the object may be used after Join returns. 1 then; 0 when the thread'
            ' was never started. A Join made while another one waits waits too, until that one has'
            ' returned, and then returns 0. Join is the one call that may be waiting when Release begins; it'
            ' must not be entered after that.',
    'GetTradingDay': 'The trading day "YYYYMMDD" of the last successful login answer; before any, the day'
                     ' stored in the counter file TradingDay.con ("19800100" when that file is new). Owned by'
                     ' the object. The text never changes while it is read: a day still held in one of'
                     ' 64 buffers is shown from it again, and a new one is written to the buffer shown'
                     ' least recently, so the text a returned pointer shows stays as it was until 64 other'
                     ' days have been seen after it was returned, whatever their order.',
    'GetFrontInfo': 'Fills the record with the connected front\'s address and the limits it granted; leaves it'
                    ' as it was without a connected front.',
    'RegisterFront': 'Before Init: a front to connect to, in one of the address forms above. With several, the'
                     ' object is connected to one of them at a time. A null address, or a call after Init'
                     ' (a callback\'s included), does nothing.',
    'RegisterNameServer': 'Before Init: a name server that names the fronts to connect to, in one of the'
                          ' address forms above. A null address, or a call after Init (a callback\'s'
                          ' included), does nothing.',
    'RegisterFensUserInfo': 'Before Init: the user that asks the name servers for fronts.',
    'RegisterSpi': 'Before Init: the callback object (not owned; it must outlive the object).',
    'SubscribePrivateTopic': 'Before Init: where the private topic starts at each login (VEMRA_TE_RESUME_TYPE);'
                             ' VEMRA_TERT_NONE is taken as VEMRA_TERT_RESUME. Without this call the private'
                             ' topic is not asked for.',
    'SubscribePublicTopic': 'Before Init: where the public topic starts at each login (VEMRA_TE_RESUME_TYPE);'
                            ' VEMRA_TERT_NONE asks for none of it. Without this call the public topic is not'
                            ' asked for.',
    'RegisterUserSystemInfo': 'Keeps the terminal information for the next login (application type 2): 0; -1 a'
                              ' length of 15 or less, or from 16 to 263; -3 not permitted for this application'
                              ' type; ' + SYSTEM_INFO_CODES,
    'SubmitUserSystemInfo': 'Direct request: sends the terminal information now (application type 3): 0'
                            ' accepted; -1 a length of 15 or less, or from 16 to 263, or ' + BEFORE_CONNECTED +
                            ', or ' + HELD_FULL + '; -4 not permitted for this application type; ' +
                            SYSTEM_INFO_CODES,
}

TRADER_OPERATION_NOTES = {
    'ReqUserLogin': 'Direct request: logs in. The library fills TradingDay, InterfaceProductInfo, ProtocolInfo'
                    ' and ClientIPAddress, sends an empty MacAddress as 00:00:00:00:00:00 and encrypts the'
                    ' password with the key of the handshake; the login names where each subscribed topic'
                    ' starts. nLength and pSystemInfo count only when the last successful authentication'
                    ' answered application type 1: the first nLength bytes of pSystemInfo (1 to 272) are sent'
                    ' just before the login as the terminal information, with the login\'s BrokerID and'
                    ' UserID (any other length, or a null pSystemInfo, sends none). With type 2 the'
                    ' information kept by RegisterUserSystemInfo is sent instead; with any other type both'
                    ' are ignored. The terminal information and the login are one request: the terminal'
                    ' information is taken only with the login and leaves just before it. Terminal'
                    ' information that fails its record check is left out and the login goes alone; so is'
                    ' terminal information the connection'
                    ' has no room for while it can still hold the login (room for one more package of the'
                    ' largest size, 4,020 bytes, within the 16 MiB of direct packages it holds, but not for'
                    ' two). A connection that ends while they are being written may leave the front with'
                    ' the terminal information without the login. 0 accepted; -1 ' + BEFORE_CONNECTED +
                    ', or ' + HELD_FULL + '.',
}

CALLBACK_NOTES = {
    'OnFrontConnected': 'The front connection is up and its handshake done: requests are accepted from now on'
                        ' (also from this callback). Authenticate (ReqAuthenticate) and, once'
                        ' OnRspAuthenticate has succeeded, log in (ReqUserLogin). Called again after every'
                        ' reconnection, which needs both again.',
    'OnFrontDisconnected': 'The front connection is lost (also one whose handshake never completed). Requests'
                           ' return -1 from now on, and those accepted but not yet written are dropped: make'
                           ' again after the next login what had no answer. The library connects again by'
                           ' itself and calls OnFrontConnected when it has. nReason: 0x1001 a read failed or'
                           ' the front closed the connection; 0x1002 a write failed; 0x2001 nothing received'
                           ' for 120 s; 0x2002 a heartbeat could not be sent; 0x2003 the front sent an'
                           ' invalid frame; 0xA001 a sequence gap: a record of a topic numbered beyond the'
                           ' next one (the next login resumes from the stored count).',
    'OnHeartBeatWarning': 'Nothing has been received from the front for more than 60 s (nTimeLapse: the'
                          ' seconds since the last package or the previous warning); the connection stands'
                          ' until 120 s of silence (0x2001).',
}


def wrap_comment(text, indent, width=100):
    """text as // lines of at most width columns after indent."""
    lines, line = [], ''
    for word in text.split():
        if line and len(indent) + 3 + len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + ' ' + word
    if line:
        lines.append(line)
    return ''.join('%s// %s\n' % (indent, x) for x in lines)


def comment_block(parts, indent=''):
    """Paragraphs as one comment, separated by empty comment lines: a string is wrapped, a list
    of strings is kept line by line."""
    out = []
    for part in parts:
        if out:
            out.append('%s//\n' % indent)
        if isinstance(part, str):
            out.append(wrap_comment(part, indent))
        else:
            out.append(''.join(('%s// %s\n' % (indent, x)).replace(' \n', '\n') for x in part))
    return ''.join(out)


ADDRESS_FORMS = [
    'Front addresses (RegisterFront), and name-server addresses (RegisterNameServer) alike:',
    '  tcp://192.0.2.10:41205',
    '      TCP over IPv4 (or a host name)',
    '  tcp6://2001:db8::10:41205',
    '      TCP over IPv6: no brackets, the port after the last \':\'',
    '  socks4://192.0.2.10:41205/192.0.2.1:1080',
    '      through a SOCKS4 proxy (a front name is looked up here)',
    '  socks4://192.0.2.10:41205/user@192.0.2.1:1080',
    '      SOCKS4 with a user id',
    '  socks4a://front.example:41205/192.0.2.1:1080',
    '      SOCKS4a: the proxy looks the front up',
    '  socks5://front.example:41205/192.0.2.1:1080',
    '      SOCKS5: the proxy looks the front up',
    '  socks5://front.example:41205/user:password@192.0.2.1:1080',
    '      SOCKS5 with user name and password',
]

ADDRESS_RULES = ('The proxy itself is reached over IPv4. The port is read from its leading digits (a port'
                 ' text "41205\\r" of a line read from a file gives 41205). An address that cannot work is'
                 ' refused when it is registered, with a line on standard output, Front address'
                 ' "<address>" refused: <reason> (Name server address ... for a name server), the address'
                 ' without proxy credentials; nothing connects to it. Five faults write a fixed line before'
                 ' it: RuntimeError:<fault> in line <n> of file <file> for "Invalid location" (no "//"'
                 ' after the scheme), "Invalid proxy type" (socks, socks6, ...) and "Invalid proxy" (no'
                 ' proxy port, or 0), DesignError:... for "empty location for service name" and'
                 ' "Invalid ipv6 service name" (tcp6 without a port); the process goes on. Refused: an address not of the form scheme://host:port, without a host, whose'
                 ' port (or the proxy\'s port) has no leading digits or reads as 0 or above 65535, an IPv6'
                 ' host in brackets, a SOCKS5 user or password longer than 255 bytes, and every scheme but'
                 ' tcp, tcp6, socks4, socks4a and socks5 (ssl and ssl6 included: no TLS transport is'
                 ' registered).')

CONNECTING = ('Connecting: an attempt connects to every registered front at once and keeps the first that'
              ' completes (fronts behind a proxy only when no direct one completed; each SOCKS step waits up'
              ' to 30 s). An attempt waits up to 5 s; one that reaches no front is followed by the next 5 s'
              ' later, for as long as the object lives, and no callback is made meanwhile: an application'
              ' that wants a limit counts its own time from Init. Each attempt that fails to reach a front'
              ' (refused, no answer, a proxy down or refusing, a host not found) writes one line on standard'
              ' error, Front <address> not reached: <reason>, at most one per front every 5 s; a host name'
              ' that is not found also writes Can not find host by name: <system error text> each time. A'
              ' lost connection whose handshake had completed is followed by an attempt at once; one lost'
              ' before (a front that drops connections or answers junk) counts as a failed attempt, the'
              ' next 5 s later, and writes the same line (closed before the handshake completed, answered'
              ' bytes that are not a frame before the handshake completed, ...). With name servers, a name server\'s reply replaces the fronts, and every third'
              ' failure (an attempt that reaches no front, or a lost connection) asks a name server again.')

HANDSHAKE = ('The handshake opens every connection, ahead of any request: the library names its key version,'
             ' reads the front\'s key block with the public key built into it and proves it back. When a step'
             ' fails, OnRspError reports it (ErrorID 4040, or the front\'s own error) and OnFrontConnected'
             ' does not come: the connection stays open with every request refused (-1) until it is lost (the'
             ' front closes it, or 120 s pass without a package; OnFrontDisconnected), and the library then'
             ' connects again, 5 s later. A front with another key pair, or of a version below 15, never'
             ' completes it; a key block that cannot be read prints "Decrypt handshake data failed", then'
             ' "Front <address>: handshake key block not readable with this library\'s public key".')


def requests_comment(dialog, query, direct, inversion, extra=''):
    """The request contract of a facade: what its dialog, query and direct requests are."""
    return (
        'Requests may be made from any thread, callbacks included, between Init and Release; none waits'
        ' for a stalled socket. Every request returns -1 until the handshake of the connection completes;'
        ' OnFrontConnected follows it (so a request made inside OnFrontConnected, or by a thread it wakes,'
        ' is accepted, and one made by another thread can be accepted an instant before OnFrontConnected'
        ' runs). From the moment the connection begins to close, through OnFrontDisconnected, until the'
        ' next handshake completes, every request returns -1 again.'
        ' 0 means accepted, handed to the session, not received: a request accepted but not yet written'
        ' when the connection ends is dropped, and OnFrontDisconnected is the signal. Order: the requests'
        ' of one flow leave in the order they were made, on the dialog flow (' + dialog + ') and on the'
        ' query flow (' + query + '); a direct request (' + direct + ') leaves after every request made'
        ' before it on either flow, and the requests made after it leave after it. Between the two flows'
        ' there is no order while the socket is full: ' + inversion + '. Bounds: each flow holds at most'
        ' 10,000 requests not yet written (beyond, -1); a direct request that the socket cannot take at once'
        ' is held, at most 16 MiB (16,777,216 bytes) of direct packages per connection, and leaves as soon'
        ' as the socket takes it; a direct request (a subscription list included) is taken whole or refused'
        ' whole (-1, nothing of it sent), and is judged as if every one of its packages were held at the'
        ' largest size, so that a request of more than 4,173 packages is refused even while the socket'
        ' takes everything. A request taken leaves whole unless the connection ends while it is being'
        ' written: what is queued for the socket then goes with the connection, so the front may have'
        ' received the first packages of a request but not the rest.' + extra)


OUTPUT = ('Output: the libraries keep no log file. They write diagnostic lines to standard output (a refused'
          ' address, a lost connection, a failed handshake step), and to standard error the fronts an'
          ' attempt failed to reach and the reason of a failed system call, never while holding a lock'
          ' that request calls take, so request calls never wait for the output. But a standard output'
          ' that nobody reads (a full pipe) holds the thread that writes the line until it is read, and'
          ' most lines are written by the library\'s own API thread: meanwhile no callback, heartbeat or'
          ' reconnection happens, so read (or redirect) the output of a process that uses the library. A fatal condition ends the process after one line on standard output,'
          ' "RuntimeError:<what> in line <n> of file <source file>" (the environment: a counter file that'
          ' cannot be opened, a socket that cannot be made) or "DesignError:..." (a misuse: Release from a'
          ' callback); the source file is named relative to the source tree, e.g.'
          ' src/foundation/datastruct/CounterFlow.cpp.')


# What each kind of callback is, by its name's prefix. A callback class's comment describes the
# kinds it declares, and only those.
CALLBACK_KINDS = (
    ('OnRsp', 'OnRsp...(record, pRspInfo, nRequestID, bIsLast): the answer to the request of that id, one'
              ' call per record (a null record when there is none), bIsLast set on the last; pRspInfo null'
              ' or ErrorID 0 when the request succeeded.'),
    ('OnRtn', 'OnRtn...: a record the front pushes.'),
    ('OnErrRtn', 'OnErrRtn...: a request refused after it was accepted.'),
)


def spi_comment(thread_text, callback_names):
    """The comment above a facade's callback class, which declares callback_names."""
    kinds = [text for prefix, text in CALLBACK_KINDS
             if any(name.startswith(prefix) for name in callback_names)]
    return wrap_comment(
        ' '.join(['The application\'s callbacks, each with an empty default body. ' + thread_text +
                  ' Each thread makes its callbacks one at a time; a callback may make requests, and should'
                  ' return soon (its thread receives nothing meanwhile). A callback must never call Release:'
                  ' Release waits for the thread the callback runs on, so it ends the process with a fatal'
                  ' design error instead. Record pointers are valid only during the call and the records'
                  ' stay the library\'s.'] + kinds), '')


def flow_files_comment(files):
    return wrap_comment(
        'pszFlowPath is prepended to the name of each counter file the object keeps (' + files + '), so a'
        ' directory needs its trailing slash: "flow/" writes flow/DialogRsp.con, "flow" writes'
        ' flowDialogRsp.con; "" writes them in the working directory. The directory must exist and be'
        ' writable: a counter file that cannot be opened ends the process, the fatal line naming its path'
        ' and the system\'s reason. Each object needs a prefix of its own, kept from one run to the next:'
        ' two objects given one prefix, in one process or in two, write their counts over each other\'s in'
        ' the same files (nothing locks them).', '    ')


def operation_comment(m, name, notes=None):
    """The comment above a facade operation: its note (the facade's own first), or what its result
    means."""
    for table in (notes or {}, OPERATION_NOTES):
        if name in table:
            return wrap_comment(table[name], '    ')
    op = m.op_by_name.get(name)
    if op is not None and op['flow'] in RESULT_BY_FLOW:
        return wrap_comment(RESULT_BY_FLOW[op['flow']], '    ')
    return ''


def callback_comment(name, notes=None):
    for table in (notes or {}, CALLBACK_NOTES):
        if name in table:
            return wrap_comment(table[name], '    ')
    return ''


TRADER_USE = ('Use: CreateFtdcTraderApi; RegisterSpi, RegisterFront (or RegisterNameServer and'
              ' RegisterFensUserInfo), SubscribePrivateTopic, SubscribePublicTopic; Init. Then wait for'
              ' OnFrontConnected, which comes once the front\'s handshake is done (no request is accepted'
              ' before it): authenticate there, log in once OnRspAuthenticate has succeeded, then trade.'
              ' After OnFrontDisconnected the library connects again by itself, and every OnFrontConnected'
              ' needs the authentication and the login again. Release ends the object.')


def emit_trader(m, records_header):
    g = guard('VemraFtdcTraderApi.h')
    out = [GENERATED, """// Public interface of the trading library. CVemraFtdcTraderApi: %d operations in a fixed
// virtual-table order, no destructor slot; made by CreateFtdcTraderApi, ended by Release.
// CVemraFtdcTraderSpi: %d callbacks in a fixed virtual-table order, called by the library on
// its API reactor thread; record pointers are valid only during the call. Both orders are the
// library's binary interface.
#ifndef %s
#define %s

#include "%s"
#include "VemraFtdcApiCommon.h"

#ifndef VEMRA_TRADER_API_EXPORT
#define VEMRA_TRADER_API_EXPORT __attribute__((visibility("default")))
#endif

%sclass CVemraFtdcTraderSpi
{
public:
""" % (len(m.trader_ops), len(m.trader_cbs), g, g, records_header,
       spi_comment('The library calls them on its API thread, the one that Init starts.',
                   [cb['name'] for cb in m.trader_cbs]))]
    for cb in m.trader_cbs:
        out.append(callback_comment(cb['name']))
        out.append('    virtual void %s(%s) {}\n' % (cb['name'], comment_out_names(m.callback_params(cb))))
    out.append("""
protected:
    ~CVemraFtdcTraderSpi() = default;
};

%sclass CVemraFtdcTraderApi
{
public:
    // Makes a trading object with a user API of its own.
%s    VEMRA_TRADER_API_EXPORT static CVemraFtdcTraderApi* CreateFtdcTraderApi(const char* pszFlowPath);
    // The library's version text; owned by the library.
    VEMRA_TRADER_API_EXPORT static const char* GetApiVersion();

""" % (comment_block([TRADER_USE, ADDRESS_FORMS, ADDRESS_RULES, CONNECTING, HANDSHAKE,
                      requests_comment('every Req... operation but ReqUserLogin and the queries:'
                                       ' ReqAuthenticate, ReqUserLogout, the trading, transfer and password'
                                       ' requests', 'the ReqQry... queries', 'ReqUserLogin, SubmitUserSystemInfo',
                                       'a later query can leave before an earlier order'),
                      OUTPUT]),
       flow_files_comment('DialogRsp.con, QueryRsp.con, TradingDay.con, Private.con and Public.con when'
                          ' those topics are subscribed')))
    for op in m.trader_ops:
        out.append(operation_comment(m, op['name'], TRADER_OPERATION_NOTES))
        out.append('    virtual %s %s(%s) = 0;\n' % (op['result'], op['name'], op['params']))
    out.append('\nprotected:\n    ~CVemraFtdcTraderApi() = default;\n};\n\n#endif\n')
    return ''.join(out)


def emit_slots(cls, names):
    out = [GENERATED, '// VEMRA_SLOT(class, virtual, slot counted from 1), in virtual-table order.\n']
    for i, n in enumerate(names, 1):
        out.append('VEMRA_SLOT(%s, %s, %d)\n' % (cls, n, i))
    return ''.join(out)


def emit_request_decls(m):
    out = [GENERATED, '// Inside class CVemraFtdcUserApiImpl: the request operations.\n']
    for op in m.ops:
        if op['kind'] == 'request':
            out.append('int %s(%s) override;\n' % (op['name'], m.declaration(op)['params']))
    return ''.join(out)


FLOW_CALL = {'dialog': 'RequestToDialogFlow()', 'query': 'RequestToQueryFlow()',
             'query-unlimited': 'RequestToQueryFlowWithOutFreqLimit()'}


def emit_request_bodies(m):
    out = [GENERATED, '// Definitions of the request operations of CVemraFtdcUserApiImpl.\n\n']
    types = sorted(set(ft for op in m.ops if op['kind'] == 'request' for ft in op['fields']))
    for ft in types:
        out.append('static_assert(sizeof(%s) == sizeof(%s), "record and field type differ");\n'
                   % (ft, m.cat.public[ft]))
    for op in m.ops:
        if op['kind'] != 'request':
            continue
        d = m.declaration(op)
        out.append('\n// package %s, %s flow%s\n' % (op['package'], op['flow'],
                                                     ', SessionReqSeq from the session counter' if op['counter'] else ''))
        out.append('int CVemraFtdcUserApiImpl::%s(%s)\n{\n' % (op['name'], d['params']))
        args = [p.split('*')[1].strip() for p in d['params'].split(',')[:-1]]
        for i, ft in enumerate(op['fields']):
            out.append('    %s field%d;\n' % (ft, i))
        out.append('    CRequestScope request(this, 0x%X, nRequestID);\n' % op['tid'])
        for i, ft in enumerate(op['fields']):
            out.append('    memcpy(&field%d, %s, sizeof(field%d));\n' % (i, args[i], i))
            if op['counter'] and i == 0:
                out.append('    m_sessionReqSeq = static_cast<int>(static_cast<unsigned int>(m_sessionReqSeq) + 1u);\n')
                out.append('    field0.SessionReqSeq = m_sessionReqSeq;\n')
            out.append('    request.AppendField(&%s::m_Describe, &field%d);\n' % (ft, i))
        out.append('    return %s;\n}\n' % FLOW_CALL[op['flow']])
    return ''.join(out)


HANDLER_TEMPLATES = ('answer', 'return', 'errreturn', 'error', 'depth')


def emit_handler_decls(m):
    out = [GENERATED, '// Inside class CVemraFtdcUserApiImpl: one handler per generated dispatch row.\n']
    for cb in m.dispatch:
        if cb['template'] in HANDLER_TEMPLATES:
            out.append('void %s(CFTDCPackage* pPackage, unsigned short nSequenceSeries);\n' % cb['name'])
    return ''.join(out)


def emit_handler_bodies(m):
    out = [GENERATED, '// Definitions of the response handlers of CVemraFtdcUserApiImpl.\n']
    call = {'answer': 'HandleAnswer', 'return': 'HandleReturn', 'errreturn': 'HandleErrReturn'}
    for cb in m.dispatch:
        tpl = cb['template']
        if tpl not in HANDLER_TEMPLATES:
            continue
        series = 'nSequenceSeries' if tpl == 'depth' else '/*nSequenceSeries*/'
        out.append('\nvoid CVemraFtdcUserApiImpl::%s(CFTDCPackage* pPackage, unsigned short %s)\n{\n'
                   % (cb['name'], series))
        if tpl in call:
            out.append('    %s<%s>(pPackage, &CVemraFtdcUserSpi::%s);\n' % (call[tpl], cb['field'], cb['name']))
        elif tpl == 'error':
            out.append('    HandleErrorPackage(pPackage);\n')
        else:
            out.append('    HandleDepthMarketData(pPackage, nSequenceSeries);\n')
        out.append('}\n')
    return ''.join(out)


def emit_dispatch(m):
    out = [GENERATED, '// Inside switch (TransactionId) of CVemraFtdcUserApiImpl::HandleResponse.\n']
    for cb in sorted(m.dispatch, key=lambda c: c['tid']):
        if cb['template'] == 'none':
            out.append('case 0x%X: break; // %s: acted on by the session core before dispatch\n'
                       % (cb['tid'], cb['package']))
        else:
            out.append('case 0x%X: On%s(pPackage, nSequenceSeries); break;\n' % (cb['tid'], cb['package']))
    return ''.join(out)


def emit_stub(m):
    g = guard('VemraFtdcRecordStub.h')
    out = [GENERATED, '// Forward declarations of the public records, for building the interfaces alone.\n',
           '#ifndef %s\n#define %s\n\n' % (g, g)]
    for r in m.records():
        out.append('struct %s;\n' % r)
    out.append('\n#endif\n')
    return ''.join(out)


def main(argv):
    ap = argparse.ArgumentParser(description='Generate the user API interfaces and dispatch.')
    ap.add_argument('--tables', required=True)
    ap.add_argument('--trader-tables', required=True)
    ap.add_argument('--catalogue', required=True)
    ap.add_argument('--out')
    ap.add_argument('--records-header')
    ap.add_argument('--check-only', action='store_true')
    args = ap.parse_args(argv)
    try:
        m = Model(args)
    except (TableError, OSError, ValueError, KeyError) as e:
        print('gen_userapi: %s' % e, file=sys.stderr)
        return 1
    if m.errors:
        for e in m.errors:
            print('gen_userapi: %s' % e, file=sys.stderr)
        return 1
    if args.check_only:
        return 0
    if not args.out:
        print('gen_userapi: --out is required', file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    records = args.records_header
    files = {}
    if not records:
        records = 'VemraFtdcRecordStub.h'
        files[records] = emit_stub(m)
    files['VemraFtdcApiCommon.h'] = emit_common()
    files['VemraFtdcUserSpi.h'] = emit_user_spi(m, records)
    files['VemraFtdcUserApi.h'] = emit_user_api(m, records)
    files['UserApiSlots.inc'] = emit_slots('CVemraFtdcUserApi', [op['name'] for op in m.ops])
    files['UserSpiSlots.inc'] = emit_slots('CVemraFtdcUserSpi', [cb['name'] for cb in m.cbs])
    files['UserApiRequestDecls.inc'] = emit_request_decls(m)
    files['UserApiRequestBodies.inc'] = emit_request_bodies(m)
    files['UserApiHandlerDecls.inc'] = emit_handler_decls(m)
    files['UserApiHandlerBodies.inc'] = emit_handler_bodies(m)
    files['UserApiDispatch.inc'] = emit_dispatch(m)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out, name), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
