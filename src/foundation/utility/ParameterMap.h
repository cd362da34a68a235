// CParameterMap: a lookup of configuration values by name (CConfig implements it).
// getConfig(name, iterator): the value of the first item named name from position
// *iterator on (from 0 when iterator is null), the empty text when none is left; the
// iterator then points past the item found, so the next call finds the next one.
#ifndef VEMRA_FOUNDATION_UTILITY_PARAMETERMAP_H
#define VEMRA_FOUNDATION_UTILITY_PARAMETERMAP_H

class CParameterMap
{
public:
    virtual const char* getConfig(const char* name, int* iterator = nullptr) = 0;
    virtual ~CParameterMap() = default;
};

#endif
