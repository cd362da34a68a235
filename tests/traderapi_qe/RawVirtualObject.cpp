/*
 * Builds the recording object. One static table holds kMaxSlots function pointers, and each is a
 * RecordingSlot fixed to its 1-based slot, so a call through any table position reaches the
 * owner's Record with that slot and four argument words. Record stores the call, then runs a copy
 * of the answer. CallVirtualSlot reads an object's first word as a table pointer and calls a slot
 * by position.
 */
#include "traderapi_qe/RawVirtualObject.h"

#include <cstring>
#include <utility>

namespace {

template <int Slot>
intptr_t RecordingSlot(CRawVirtualObject::Object* self, intptr_t a1, intptr_t a2, intptr_t a3,
                       intptr_t a4)
{
    return self->owner->Record(RawCall{Slot, {a1, a2, a3, a4}});
}

template <int... Slots>
const void* const* MakeTable(std::integer_sequence<int, Slots...>)
{
    // All objects share this one table, because Slots + 1 fixes each slot at compile time: index 0
    // holds RecordingSlot<1>.
    static const void* const table[] = {
        reinterpret_cast<const void*>(&RecordingSlot<Slots + 1>)...};
    return table;
}

using SlotFunction = intptr_t (*)(void*, intptr_t, intptr_t, intptr_t, intptr_t);

}  // namespace

CRawVirtualObject::CRawVirtualObject()
    : m_object{MakeTable(std::make_integer_sequence<int, kMaxSlots>()), this},
      m_answer([](const RawCall&) { return intptr_t{0}; })
{
}

std::vector<RawCall> CRawVirtualObject::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void CRawVirtualObject::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void CRawVirtualObject::SetAnswer(std::function<intptr_t(const RawCall&)> answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
}

intptr_t CRawVirtualObject::Record(const RawCall& call)
{
    std::function<intptr_t(const RawCall&)> answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        // The answer is copied so it runs outside the lock, and an answer that calls Record or
        // SetAnswer does not deadlock.
        answer = m_answer;
    }
    return answer(call);
}

intptr_t CallVirtualSlot(void* object, int slot, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4)
{
    const void* const* vtable;
    std::memcpy(&vtable, object, sizeof(vtable));
    SlotFunction function;
    // Slots count from 1, so slot 3 reads vtable[2].
    std::memcpy(&function, &vtable[slot - 1], sizeof(function));
    return function(object, a1, a2, a3, a4);
}
