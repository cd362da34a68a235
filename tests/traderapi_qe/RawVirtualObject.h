// CRawVirtualObject: an object laid out as the Itanium C++ ABI lays out an interface with
// only virtual functions (a pointer to a table of function pointers, nothing else before it),
// whose every slot records the call (slot counted from 1 and the first four argument words)
// and returns what the answer function gives. It stands in for any interface of that shape
// (the user API, the trading callbacks) so that tests see exactly which slot a caller reached.
// Arguments are read as integer words: valid for interfaces whose parameters are pointers and
// integral values, as all of these are. Single-threaded use, or calls serialised by the caller.
//
// CallVirtualSlot calls slot `slot` of any such object by position, as a compiled application
// does, passing the words it is given.
#ifndef VEMRA_TESTS_TRADERAPI_QE_RAWVIRTUALOBJECT_H
#define VEMRA_TESTS_TRADERAPI_QE_RAWVIRTUALOBJECT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct RawCall
{
    int slot;
    intptr_t word[4];
};

class CRawVirtualObject
{
public:
    static const int kMaxSlots = 512;

    CRawVirtualObject();
    CRawVirtualObject(const CRawVirtualObject&) = delete;
    CRawVirtualObject& operator=(const CRawVirtualObject&) = delete;

    // The object to hand over as an interface pointer.
    template <class T>
    T* As()
    {
        return reinterpret_cast<T*>(&m_object);
    }

    std::vector<RawCall> Calls() const;
    void Clear();
    // Result of every later call; the default answers 0.
    void SetAnswer(std::function<intptr_t(const RawCall&)> answer);

    intptr_t Record(const RawCall& call);

    struct Object
    {
        const void* const* vtable;
        CRawVirtualObject* owner;
    };

private:
    Object m_object;
    mutable std::mutex m_mutex;
    std::vector<RawCall> m_calls;
    std::function<intptr_t(const RawCall&)> m_answer;
};

intptr_t CallVirtualSlot(void* object, int slot, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                         intptr_t a4 = 0);

#endif
