#!/usr/bin/env python3
"""Checks of tools/gen_userapi.py: the repository's tables pass, damaged tables are refused,
a few generated lines carry the values the protocol gives them, and the public headers'
comments name only what those headers declare."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
GEN = os.path.join(ROOT, 'tools', 'gen_userapi.py')
# The generators of the two public headers, and the header each writes.
PUBLIC_HEADERS = ((os.path.join(ROOT, 'tools', 'gen_traderapi.py'), 'VemraFtdcTraderApi.h'),
                  (os.path.join(ROOT, 'tools', 'gen_mdapi.py'), 'VemraFtdcMdApi.h'))
TABLES = os.path.join(ROOT, 'src', 'userapi_qe', 'tables')
TRADER = os.path.join(ROOT, 'src', 'traderapi_qe', 'tables')
CATALOGUE = os.path.join(ROOT, 'src', 'ftdfield', 'catalogue.json')


def comments_and_code(path):
    """The text of a header's // comments, joined by spaces, and the rest of it."""
    comments, code = [], []
    with open(path) as f:
        for line in f:
            at = line.find('//')
            comments.append(line[at + 2:] if at >= 0 else '')
            code.append(line[:at] if at >= 0 else line)
    return ' '.join(comments), ''.join(code)


def virtuals(code):
    return set(re.findall(r'\bvirtual\b[^;{(]*?\b(\w+)\s*\(', code))


def undeclared_mentions(comments, declared, members):
    """The callback and operation names a header's comments mention but it does not declare: a
    word that starts with On or Req and an upper-case letter, or names a member of the user API
    (members); "OnRtn..." stands for every name it begins, so one of them must be declared."""
    missing = set()
    for word, ellipsis in re.findall(r'\b(\w+)(\.\.\.)?', comments):
        if not (re.match(r'(On|Req)[A-Z]', word) or word in members):
            continue
        if ellipsis and not any(name.startswith(word) for name in declared):
            missing.add(word + '...')
        elif not ellipsis and word not in declared:
            missing.add(word)
    return sorted(missing)


def package_fields(entry):
    return entry['fields'] if isinstance(entry, dict) else entry[2]


def package_name(entry):
    return entry['name'] if isinstance(entry, dict) else entry[1]


class GenUserApiTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.tables = os.path.join(self.tmp, 'tables')
        self.trader = os.path.join(self.tmp, 'trader')
        shutil.copytree(TABLES, self.tables)
        shutil.copytree(TRADER, self.trader)
        self.catalogue = os.path.join(self.tmp, 'catalogue.json')
        shutil.copy(CATALOGUE, self.catalogue)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_gen(self, *extra):
        return subprocess.run([sys.executable, GEN, '--tables', self.tables, '--trader-tables', self.trader,
                               '--catalogue', self.catalogue] + list(extra),
                              capture_output=True, text=True)

    def edit(self, name, old, new, directory=None):
        path = os.path.join(directory or self.tables, name)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, 'w') as f:
            f.write(text.replace(old, new, 1))

    def edit_package(self, name, change):
        with open(self.catalogue) as f:
            data = json.load(f)
        entry = next(p for p in data['package_types'] if package_name(p) == name)
        change(package_fields(entry))
        with open(self.catalogue, 'w') as f:
            json.dump(data, f)

    def assertRefused(self, message):
        r = self.run_gen('--check-only')
        self.assertEqual(1, r.returncode, r.stderr)
        self.assertIn(message, r.stderr)

    def test_repository_tables_pass(self):
        r = self.run_gen('--check-only')
        self.assertEqual(0, r.returncode, r.stderr)

    def test_generated_lines(self):
        out = os.path.join(self.tmp, 'out')
        r = self.run_gen('--out', out)
        self.assertEqual(0, r.returncode, r.stderr)
        with open(os.path.join(out, 'UserApiRequestBodies.inc')) as f:
            bodies = f.read()
        order = bodies[bodies.index('::ReqOrderInsert('):]
        order = order[:order.index('\n}\n')]
        self.assertIn('CRequestScope request(this, 0x4000, nRequestID);', order)
        self.assertIn('field0.SessionReqSeq = m_sessionReqSeq;', order)
        self.assertIn('return RequestToDialogFlow();', order)
        volume = bodies[bodies.index('::ReqQryMaxOrderVolume('):]
        self.assertIn('CRequestScope request(this, 0x4011, nRequestID);', volume[:volume.index('\n}\n')])
        self.assertIn('RequestToQueryFlowWithOutFreqLimit()', volume[:volume.index('\n}\n')])
        notice = bodies[bodies.index('::ReqQryTradingNotice('):]
        self.assertIn('CRequestScope request(this, 0x8108, nRequestID);', notice[:notice.index('\n}\n')])
        history = bodies[bodies.index('::ReqHisQryOrder('):]
        self.assertIn('CRequestScope request(this, 0x8100, nRequestID);', history[:history.index('\n}\n')])
        self.assertIn('RequestToDialogFlow()', history[:history.index('\n}\n')])
        with open(os.path.join(out, 'UserApiDispatch.inc')) as f:
            cases = [l for l in f if l.startswith('case ')]
        self.assertEqual(476, len(cases))
        self.assertIn('case 0x8108: OnRspQryParkedOrderAction(pPackage, nSequenceSeries); break;\n', cases)
        self.assertIn('case 0x18038: OnRtnOpenAccountByBank(pPackage, nSequenceSeries); break;\n', cases)
        self.assertIn('case 0xF103: OnIntlRtnDepthMarketData(pPackage, nSequenceSeries); break;\n', cases)
        self.assertTrue(any(l.startswith('case 0x3028: break;') for l in cases))
        self.assertFalse(any(l.startswith('case 0x9:') or l.startswith('case 0x20000:') for l in cases))
        with open(os.path.join(out, 'UserApiHandlerBodies.inc')) as f:
            handlers = f.read()
        self.assertIn('HandleAnswer<CFTDInvestorPositionField>(pPackage, &CVemraFtdcUserSpi::OnRspQryForceClosePosition);',
                      handlers)
        self.assertIn('HandleErrReturn<CFTDOrderActionField>(pPackage, &CVemraFtdcUserSpi::OnErrRtnOrderAction);',
                      handlers)

    def test_public_headers_mention_only_what_they_declare(self):
        out = os.path.join(self.tmp, 'out')
        r = self.run_gen('--out', out)
        self.assertEqual(0, r.returncode, r.stderr)
        members = set()
        for name in ('VemraFtdcUserApi.h', 'VemraFtdcUserSpi.h'):
            members |= virtuals(comments_and_code(os.path.join(out, name))[1])
        self.assertIn('OnErrRtnOrderAction', members)
        self.assertIn('SubscribePrivateTopic', members)
        for tool, header in PUBLIC_HEADERS:
            r = subprocess.run([sys.executable, tool, '--tables', self.tables, '--trader-tables', self.trader,
                                '--catalogue', self.catalogue, '--out', out], capture_output=True, text=True)
            self.assertEqual(0, r.returncode, r.stderr)
            comments, code = comments_and_code(os.path.join(out, header))
            declared = set(re.findall(r'\b(\w+)\s*\(', code))
            self.assertIn('OnRspUserLogin', declared)
            self.assertEqual([], undeclared_mentions(comments, declared, members), header)

    def test_slot_out_of_order(self):
        self.edit('UserApiOperations.tab', '\n35    | ReqOrderInsert', '\n36    | ReqOrderInsert')
        self.assertRefused('slot 36 out of order')

    def test_wrong_flow(self):
        self.edit('UserApiOperations.tab', '| ReqQryOrder                             | request | ReqQryOrder                             | query ',
                  '| ReqQryOrder                             | request | ReqQryOrder                             | dialog')
        self.assertRefused('request ReqQryOrder: flow dialog')

    def test_unknown_package(self):
        self.edit('UserSpiCallbacks.tab', '| RspQryTrade                             |',
                  '| RspQryTradeX                            |')
        self.assertRefused('package RspQryTradeX not in the package-type table')

    def test_template_against_name(self):
        self.edit('UserSpiCallbacks.tab', '| RspQryTrade                             | answer   ',
                  '| RspQryTrade                             | return   ')
        self.assertRefused('template return does not fit package RspQryTrade')

    def test_missing_counter(self):
        self.edit('UserApiOperations.tab', '| ReqQuoteAction                          | request | ReqQuoteAction                          | dialog          | seq',
                  '| ReqQuoteAction                          | request | ReqQuoteAction                          | dialog          | -  ')
        self.assertRefused('counted requests: 3, expected 4')

    def test_duplicate_trader_slot(self):
        self.edit('TraderApiOwnDeclarations.tab', '13 ', '14 ', self.trader)
        self.assertRefused('trading slot 14')

    def test_answer_without_error_record(self):
        self.edit_package('RspQryOrder', lambda fields: fields.pop())
        self.assertRefused('package RspQryOrder: answer or error return without CFTDRspInfoField')

    def test_return_with_two_record_types(self):
        self.edit_package('RtnOrder', lambda fields: fields.append(list(fields[0]) if isinstance(fields[0], list)
                                                                   else dict(fields[0], type='CFTDTradeField')))
        self.assertRefused('package RtnOrder: 2 field types besides CFTDRspInfoField')


if __name__ == '__main__':
    unittest.main()
