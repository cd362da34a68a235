/*
 * Bump allocation from fixed-size blocks: alloc checks the size, starts a fresh block when the
 * rest of the current one is too small, and hands out m_pNext before moving it forward; dup copies
 * text or bytes into such a piece.
 */
#include "foundation/datastruct/Memory.h"

#include <cstring>
#include <new>

#include "foundation/base/FatalError.h"
#include "foundation/utility/Logger.h"

// Constructed during static initialisation, so its first block is allocated before main runs.
CMemory stringMemory(10240);

CMemory::CMemory(int blockSize) : m_nBlockSize(blockSize), m_pBlock(nullptr), m_pNext(nullptr)
{
    if (blockSize <= 0) {
        RAISE_DESIGN_ERROR("Invalid block size of CMemory");
    }
    newBlock();
}

CMemory::~CMemory()
{
    checkType("CMemory", __FILE__, 21);
}

bool CMemory::isA(const char* className)
{
    return strcmp(className, "CMemory") == 0 || CBaseObject::isA(className);
}

const char* CMemory::getType()
{
    return "CMemory";
}

void CMemory::output(CLogger* logger, int indent)
{
    checkType("CMemory", __FILE__, 40);
    logger->output(indent, 0, "CMemory:block_size=%d,offset=%d", m_nBlockSize, GetUsed());
}

void CMemory::newBlock()
{
    m_pBlock = new (std::nothrow) char[static_cast<size_t>(m_nBlockSize)];
    if (m_pBlock == nullptr) {
        RaiseRuntimeError("No enough memory", 82, __FILE__);
    }
    m_pNext = m_pBlock;
}

void* CMemory::alloc(int size)
{
    checkType("CMemory", __FILE__, 48);
    if (size > m_nBlockSize) {
        RaiseDesignError("too large single memory alloc", 50, __FILE__);
    }
    if (size < 0) {
        RAISE_DESIGN_ERROR("negative memory alloc");
    }
    // The rest of a full block stays unused: with block size 10240 and 10000 used, asking for 300
    // starts a new block and returns its first byte, leaving 300 used.
    if (m_nBlockSize - GetUsed() < size) {
        newBlock();
    }
    void* piece = m_pNext;
    m_pNext += size;
    return piece;
}

char* CMemory::dup(const char* text)
{
    size_t length = strlen(text) + 1;
    if (length > static_cast<size_t>(m_nBlockSize)) {
        RaiseDesignError("too large single memory alloc", 50, __FILE__);
    }
    char* copy = static_cast<char*>(alloc(static_cast<int>(length)));
    memcpy(copy, text, length);
    return copy;
}

void* CMemory::dup(const void* data, int size)
{
    void* copy = alloc(size);
    // A size of 0 returns the current position without copying or advancing.
    if (size > 0) {
        memcpy(copy, data, static_cast<size_t>(size));
    }
    return copy;
}
