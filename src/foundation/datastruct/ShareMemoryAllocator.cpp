/*
 * Supplies the area as a System V shared memory segment under shareMemoryKey, of the allocator's
 * memory size. A fresh init creates the segment or takes the one already there; a reuse init only
 * attaches an existing segment that passes RefuseForeignSegment. Any earlier attachment is
 * detached on re-init and on destruction.
 */
#include "foundation/datastruct/ShareMemoryAllocator.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/base/FatalError.h"

int shareMemoryKey = 15;
int shareMemoryMode = 0644;

namespace {

// A segment found for reuse is laid out by someone else: it is taken only when it
// belongs to this process's user and no other user may write it.
void RefuseForeignSegment(int id)
{
    char message[160];
    struct shmid_ds status;
    // IPC_STAT fills in the owner and permission bits tested below.
    if (shmctl(id, IPC_STAT, &status) != 0) {
        snprintf(message, sizeof(message), "can not check shared memory segment of key 0x%x: %s",
                 static_cast<unsigned>(shareMemoryKey), strerror(errno));
        RAISE_RUNTIME_ERROR(message);
    }
    if (status.shm_perm.uid != geteuid()) {
        snprintf(
            message, sizeof(message),
            "shared memory segment of key 0x%x belongs to user %u, not to this process's user %u",
            static_cast<unsigned>(shareMemoryKey), static_cast<unsigned>(status.shm_perm.uid),
            static_cast<unsigned>(geteuid()));
        RAISE_RUNTIME_ERROR(message);
    }
    // Only the write bit for other users is tested.
    if ((status.shm_perm.mode & S_IWOTH) != 0) {
        snprintf(message, sizeof(message),
                 "shared memory segment of key 0x%x can be written by other users (mode %04o)",
                 static_cast<unsigned>(shareMemoryKey),
                 static_cast<unsigned>(status.shm_perm.mode & 0777));
        RAISE_RUNTIME_ERROR(message);
    }
}

}  // namespace

CShareMemoryAllocator::~CShareMemoryAllocator()
{
    if (m_pArea != nullptr) {
        shmdt(m_pArea);
    }
}

void CShareMemoryAllocator::init(bool reuse)
{
    // Detaching first keeps a second init from leaving the old attachment mapped.
    if (m_pArea != nullptr) {
        shmdt(m_pArea);
        m_pArea = nullptr;
    }
    // Only the permission bits of shareMemoryMode are kept; without IPC_CREAT, shmget fails when
    // no segment has the key.
    int flags = (shareMemoryMode & 0777) | (reuse ? 0 : IPC_CREAT);
    int id =
        shmget(static_cast<key_t>(shareMemoryKey), static_cast<size_t>(GetMemorySize()), flags);
    if (id != -1) {
        if (reuse) {
            RefuseForeignSegment(id);
        }
        // The kernel picks the address, so a reused area may map elsewhere than where it was laid
        // out.
        void* address = shmat(id, nullptr, 0);
        // shmat reports failure as (void*)-1, not null.
        if (address != reinterpret_cast<void*>(-1)) {
            m_pArea = static_cast<char*>(address);
        }
    }
    CMemoryAllocator::init(reuse);
}
