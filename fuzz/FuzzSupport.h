// Helpers shared by the fuzz targets: a channel without a socket fed from the input, a
// scratch directory for file decoders, a logger that drops everything, and the record of
// the roads a replay must reach.
// Every target runs on libFuzzer's one thread; nothing here is locked.
#ifndef VEMRA_FUZZ_FUZZSUPPORT_H
#define VEMRA_FUZZ_FUZZSUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "foundation/utility/Logger.h"
#include "support/TempDir.h"

typedef std::vector<uint8_t> Bytes;

// Every road (callback or path) name reached in this process, when the replay asks for
// them (VEMRA_FUZZ_CALLBACKS_FILE); new ones go to its file. Not kept otherwise: the name
// comparisons would feed the fuzzer's dictionary.
inline void RecordReached(const char* name)
{
    static std::set<std::string> reached;
    static const char* file = getenv("VEMRA_FUZZ_CALLBACKS_FILE");
    if (file == nullptr || !reached.insert(name).second) {
        return;
    }
    FILE* out = fopen(file, "a");
    if (out != nullptr) {
        fprintf(out, "%s\n", name);
        fclose(out);
    }
}

// Serves queued chunks to the layers above (one chunk, or what fits of it, per read; a
// datagram channel drops what a read leaves of a chunk, as a datagram socket does) and
// takes writes into nowhere. The select id is only an id (never polled, never closed).
// By default every write is taken whole and nothing fails. A target may give the socket a
// room (bytes it takes in all before it is full: writes then take 0) and a largest write
// (partial writes), and may close the peer: reads fail once the queued chunks are read,
// and writes fail.
class CFuzzChannel : public CChannel
{
public:
    static const size_t kNoLimit = SIZE_MAX;

    explicit CFuzzChannel(TChannelType type = CT_TCP, int selectId = 4000)
        : CChannel(type, selectId)
    {
    }
    void AddInput(const uint8_t* data, size_t size) { m_input.emplace_back(data, data + size); }
    bool HasInput() const { return !m_input.empty(); }
    size_t Written() const { return m_written; }
    // room: bytes taken from now on in all (kNoLimit: any number); step: most bytes one
    // write takes (kNoLimit: all).
    void SetWriteRoom(size_t room, size_t step)
    {
        m_room = room;
        m_step = step;
    }
    void ClosePeer(bool readsFail, bool writesFail)
    {
        m_readsFail = m_readsFail || readsFail;
        m_writesFail = m_writesFail || writesFail;
    }
    bool ReadsFail() const { return m_readsFail; }
    bool WritesFail() const { return m_writesFail; }

protected:
    int ReadImp(int size, char* buffer) override
    {
        if (m_input.empty() || size <= 0) {
            return m_input.empty() && m_readsFail ? -1 : 0;
        }
        Bytes& chunk = m_input.front();
        const size_t n = std::min(static_cast<size_t>(size), chunk.size());
        memcpy(buffer, chunk.data(), n);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
        if (chunk.empty() || GetChannelType() != CT_TCP) {
            m_input.pop_front();
        }
        return static_cast<int>(n);
    }
    int WriteImp(int length, char*) override
    {
        if (m_writesFail) {
            return -1;
        }
        const size_t n = std::min({static_cast<size_t>(length), m_room, m_step});
        if (m_room != kNoLimit) {
            m_room -= n;
        }
        m_written += n;
        return static_cast<int>(n);
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    std::deque<Bytes> m_input;
    size_t m_written = 0;
    size_t m_room = kNoLimit;
    size_t m_step = kNoLimit;
    bool m_readsFail = false;
    bool m_writesFail = false;
};

// Reads an input front to back in the simple layouts the seed files are written in
// (big-endian numbers); past the end every number reads 0 and every run is cut short.
class CFuzzReader
{
public:
    CFuzzReader(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    size_t Left() const { return m_left; }
    uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
    Bytes Take(size_t n)
    {
        n = std::min(n, m_left);
        Bytes bytes(m_p, m_p + n);
        m_p += n;
        m_left -= n;
        return bytes;
    }
    Bytes Rest() { return Take(m_left); }

private:
    uint32_t Number(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            v = (v << 8) | (m_left > 0 ? *m_p : 0);
            if (m_left > 0) {
                m_p++;
                m_left--;
            }
        }
        return v;
    }
    const uint8_t* m_p;
    size_t m_left;
};

class CNullLogger : public CLogger
{
public:
    void output(int, const char*, ...) override {}
};

// A directory of this process for the files a target writes, made once; its path ends
// with '/'. Under $TMPDIR when that is set, else in memory when the machine has /dev/shm
// (the file targets write files at every run), else under /tmp. Removed when the fuzzer
// exits normally; left behind when it dies, so a crash can be looked at.
inline const std::string& ScratchDirectory()
{
    static const std::string path = [] {
        const char* tmpdir = getenv("TMPDIR");
        const bool inMemory =
            (tmpdir == nullptr || tmpdir[0] == '\0') && access("/dev/shm", W_OK) == 0;
        std::string pattern = inMemory ? "/dev/shm/vemra_fuzz_XXXXXX" : TempPattern("vemra_fuzz_");
        const char* made = mkdtemp(&pattern[0]);
        if (made == nullptr) {
            perror("mkdtemp");
            abort();
        }
        static std::string removed = made;
        std::atexit([] { RemoveTempDir(removed); });
        return std::string(made) + "/";
    }();
    return path;
}

inline void WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    FILE* file = fopen(name.c_str(), "wb");
    if (file == nullptr) {
        perror(name.c_str());
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, file) != size) {
        abort();
    }
    fclose(file);
}

inline Bytes ReadFile(const std::string& name)
{
    Bytes bytes;
    FILE* file = fopen(name.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    fclose(file);
    return bytes;
}

// A check of the target's own: prints what failed and aborts, which libFuzzer reports.
#define FUZZ_CHECK(condition)                                                               \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            fprintf(stderr, "check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

#endif
