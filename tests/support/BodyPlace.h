// A package body's bytes named in the protocol's words, for a failure that compares a body
// with one worked out by hand: the field (its type, its place, its FID) and the member of
// the field's description that a byte lies in. Any thread.
#ifndef VEMRA_TESTS_SUPPORT_BODYPLACE_H
#define VEMRA_TESTS_SUPPORT_BODYPLACE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/FrontCodec.h"

// Where byte offset of a package body lies, in the protocol's words, by the field headers of
// body (a body worked out by hand, whose headers are right) and the field descriptions:
// "CFTDDisseminationField (field 3, FID 0x1001) SequenceNo, its byte 2 of 4", or "... field
// header: its length", or "past the last field".
std::string BodyPlace(const TFrontBytes& body, size_t offset);
// Whether actual is the body expected (worked out by hand); when not, the first byte that
// differs, named by BodyPlace in expected, with both values, and both lengths.
::testing::AssertionResult SameBody(const TFrontBytes& expected, const TFrontBytes& actual);

#endif
