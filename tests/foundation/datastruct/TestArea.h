// Normal-memory allocators with the area a test needs. The library's default area is
// 4 GiB (MemoryAllocator.h); the structures of a test here take at most some hundred KiB,
// and under a sanitizer every byte of an area costs shadow memory and time when the area
// is made and freed (for the default area, minutes and gigabytes per test). A test's
// allocator is given its size the way an application gives it: the item "MemorySize"
// (whole MiB) of currentConfig while the allocator is built; the block count stays the
// default. Tests that are about the defaults themselves build a plain
// CNormalMemoryAllocator.
//
// currentConfig is the process's one: the test's thread calls these, and no other
// thread reads it meanwhile.
#ifndef VEMRA_TESTS_FOUNDATION_DATASTRUCT_TESTAREA_H
#define VEMRA_TESTS_FOUNDATION_DATASTRUCT_TESTAREA_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/datastruct/NormalMemoryAllocator.h"
#include "foundation/utility/Config.h"
#include "support/TempDir.h"

// Installs a configuration of the given text as currentConfig for one scope and puts the
// one before back at its end. A text that cannot be written to its temporary file gives
// an empty configuration (every item reads as "").
class CScopedConfig
{
public:
    explicit CScopedConfig(const char* text) : m_previous(currentConfig)
    {
        std::string path = TempPattern("vemra_alloc_");
        int fd = mkstemp(&path[0]);
        if (fd >= 0) {
            ssize_t written = write(fd, text, strlen(text));
            (void)written;
            close(fd);
        }
        currentConfig = new CConfig(path.c_str());
        if (fd >= 0) {
            unlink(path.c_str());
        }
    }
    ~CScopedConfig()
    {
        delete currentConfig;
        currentConfig = m_previous;
    }
    CScopedConfig(const CScopedConfig&) = delete;
    CScopedConfig& operator=(const CScopedConfig&) = delete;

private:
    CConfig* m_previous;
};

// The area of the tests here: the default block table (24 + 8 x 131072 bytes, just over
// 1 MiB) and 1 MiB for the blocks of any one test (the largest needs under 100 KiB).
const int kTestAreaMiB = 2;

// A CNormalMemoryAllocator of areaMiB MiB, not laid out yet (init is the caller's). Its
// GetMemorySize() tells whether the size took.
inline std::unique_ptr<CNormalMemoryAllocator> NewAllocatorOfArea(int areaMiB = kTestAreaMiB)
{
    CScopedConfig config(("MemorySize=" + std::to_string(areaMiB) + "\n").c_str());
    return std::unique_ptr<CNormalMemoryAllocator>(new CNormalMemoryAllocator);
}

// The bytes of an area of areaMiB MiB.
inline uint64_t AreaBytes(int areaMiB = kTestAreaMiB)
{
    return static_cast<uint64_t>(areaMiB) * 1024 * 1024;
}

#endif
