// CPageEndBytes: bytes placed so that they end exactly where an unreadable page begins,
// so that a read of even one byte past them faults in every build, with or without the
// address sanitizer. One region (the readable pages and the guard page after them) is
// mapped when the object is made and reused for each Place. One thread.
#ifndef VEMRA_TESTS_COMM_COMPRESSPROTOCOL_PAGEENDBYTES_H
#define VEMRA_TESTS_COMM_COMPRESSPROTOCOL_PAGEENDBYTES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

class CPageEndBytes
{
public:
    // Room for inputs of up to readable bytes.
    explicit CPageEndBytes(size_t readable)
        : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          m_readable((readable + m_page - 1) / m_page * m_page)
    {
        void* region = mmap(nullptr, m_readable + m_page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED ||
            mprotect(static_cast<unsigned char*>(region) + m_readable, m_page, PROT_NONE) != 0) {
            abort();
        }
        m_region = static_cast<unsigned char*>(region);
    }
    ~CPageEndBytes() { munmap(m_region, m_readable + m_page); }
    CPageEndBytes(const CPageEndBytes&) = delete;
    CPageEndBytes& operator=(const CPageEndBytes&) = delete;

    // A copy of bytes that ends at the guard page (valid until the next Place).
    const unsigned char* Place(const std::vector<unsigned char>& bytes)
    {
        if (bytes.size() > m_readable) {
            abort();
        }
        unsigned char* at = m_region + m_readable - bytes.size();
        if (!bytes.empty()) {
            memcpy(at, bytes.data(), bytes.size());
        }
        return at;
    }

private:
    const size_t m_page;
    const size_t m_readable;
    unsigned char* m_region = nullptr;
};

#endif
