// CMemoryStack<T>: a pool of T objects handed out and given back in stack order. The
// objects below the top are in use; alloc() returns the object at the top (creating it
// with new T when the pool holds no more) and raises the top; free() lowers the top.
// The pool owns its objects and deletes them when it is destroyed.
// No lock: one thread uses a pool, in strict stack order.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_MEMORYSTACK_H
#define VEMRA_FOUNDATION_DATASTRUCT_MEMORYSTACK_H

#include <cstddef>
#include <vector>

template <class T>
class CMemoryStack
{
public:
    CMemoryStack() : m_top(0) {}
    ~CMemoryStack()
    {
        for (T* object : m_objects) {
            delete object;
        }
    }

    CMemoryStack(const CMemoryStack&) = delete;
    CMemoryStack& operator=(const CMemoryStack&) = delete;

    T* alloc()
    {
        if (m_top == static_cast<int>(m_objects.size())) {
            m_objects.push_back(new T());
        }
        return m_objects[static_cast<size_t>(m_top++)];
    }

    // Gives back the object allocated last; nothing when none is in use.
    void free()
    {
        if (m_top > 0) {
            --m_top;
        }
    }

    int getTop() const { return m_top; }
    int getCount() const { return static_cast<int>(m_objects.size()); }

private:
    std::vector<T*> m_objects;
    int m_top;
};

#endif
