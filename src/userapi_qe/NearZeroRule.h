// The near-zero rule of market-data prices: a double strictly between -1e-9 and 1e-9 is
// stored as 0; every other value (DBL_MAX, the mark of a missing price, and NaN
// included) passes unchanged. Pure function; any thread.
#ifndef VEMRA_USERAPI_QE_NEARZERORULE_H
#define VEMRA_USERAPI_QE_NEARZERORULE_H

inline double ApplyNearZeroRule(double x)
{
    return (x > -1e-9 && x < 1e-9) ? 0.0 : x;
}

#endif
