#include "foundation/datastruct/ShareMemoryAllocator.h"

#include <sys/ipc.h>
#include <sys/shm.h>

int shareMemoryKey = 15;

CShareMemoryAllocator::~CShareMemoryAllocator()
{
    if (m_pArea != nullptr) {
        shmdt(m_pArea);
    }
}

void CShareMemoryAllocator::init(bool reuse)
{
    if (m_pArea != nullptr) {
        shmdt(m_pArea);
        m_pArea = nullptr;
    }
    int flags = 0644 | (reuse ? 0 : IPC_CREAT);
    int id = shmget(static_cast<key_t>(shareMemoryKey), static_cast<size_t>(GetMemorySize()), flags);
    if (id != -1) {
        void* address = shmat(id, nullptr, 0);
        if (address != reinterpret_cast<void*>(-1)) {
            m_pArea = static_cast<char*>(address);
        }
    }
    CMemoryAllocator::init(reuse);
}
