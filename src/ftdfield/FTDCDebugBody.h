// Debug dump of an FTDC package body: every field whose FID the package type's row
// lists is decoded with that row's description and written with FIELD_DEBUG, between
// "\tFTDC PACKAGE CONTENT START\n" and "\tFTDC PACKAGE CONTENT END\n". A TID without a
// row writes "\tCan't find package define [0x%08x]\n" after the START line and stops.
// Fields the row does not list are passed over; occurrence limits are not checked; a
// damaged body ends the walk at the damaged record. Secret members are masked by
// FIELD_DEBUG. Any thread; the output is serialised only as far as the logger does it.
#ifndef VEMRA_FTDFIELD_FTDCDEBUGBODY_H
#define VEMRA_FTDFIELD_FTDCDEBUGBODY_H

class CFieldSet;
class CLogger;

void FTDC_DEBUG_BODY(unsigned int tid, CFieldSet* body, CLogger* logger);

#endif
