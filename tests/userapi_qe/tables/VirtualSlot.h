// Slot (counted from 1) of a virtual member function, read from the pointer-to-member
// representation of the Itanium C++ ABI (1 + byte offset into the virtual table); 0 when
// the member is not virtual. For checks of virtual-table order only.
#ifndef VEMRA_TESTS_USERAPI_QE_TABLES_VIRTUALSLOT_H
#define VEMRA_TESTS_USERAPI_QE_TABLES_VIRTUALSLOT_H

#include <cstddef>
#include <cstring>

template <class M>
std::ptrdiff_t VirtualSlot(M member)
{
    static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer expected");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof(words));
    if ((words[0] & 1) == 0) {
        return 0;
    }
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) + 1;
}

#endif
