// Flows reopened from files left damaged (cut short, overwritten, mixed up): the six-byte
// counter file, the file flow (content and index files) and the cached file flow over
// it. Files that do not agree with each other end the process by design; the target
// works out from the bytes, independently of the flow, whether the files agree and which
// records they hold, reopens only those that do, and checks that the flow finds exactly
// those records, that a record appended afterwards is found after the next reopening,
// and that nothing is read outside the files.
// Input: kind u8 (% 3: 0 counter file, 1 file flow, 2 cached file flow; for the counter,
// 0x80 appends once), then the counter file's bytes; or index length u8, record length
// u8, the index file, the record to append, and the content file.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/datastruct/CachedFileFlow.h"
#include "foundation/datastruct/CounterFlow.h"
#include "foundation/datastruct/FileFlow.h"

namespace {

const int kBlock = 100;            // records between two index entries
const int kCachedBlockSize = 512;  // record room of the cached flow

// Never null, even for no bytes.
const uint8_t* Data(const Bytes& bytes)
{
    static const uint8_t none = 0;
    return bytes.empty() ? &none : bytes.data();
}

uint64_t Big(const Bytes& bytes, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        v = (v << 8) | bytes[at + static_cast<size_t>(i)];
    }
    return v;
}

// What a reopened file flow must hold: the records in order, or nothing when the files
// disagree (fatal on reopening) or a record cannot be read whole (fatal when read).
struct TModel
{
    bool agree = false;
    bool readable = false;  // every record lies wholly in the content file
    unsigned short phase = 0;
    int count = 0;
    size_t maxLength = 0;
    std::vector<std::pair<size_t, size_t>> records;  // content position and length
};

// Walks n records from pos into records[first...]; false when one does not lie wholly
// in the content.
bool Walk(const Bytes& content, uint64_t pos, int n, size_t first, TModel* model)
{
    for (int i = 0; i < n; i++) {
        if (pos + 4 > content.size()) {
            return false;
        }
        const uint64_t length = Big(content, static_cast<size_t>(pos), 4);
        if (pos + 4 + length > content.size()) {
            return false;
        }
        model->records[first + static_cast<size_t>(i)] = {static_cast<size_t>(pos + 4),
                                                          static_cast<size_t>(length)};
        model->maxLength = std::max(model->maxLength, static_cast<size_t>(length));
        pos += 4 + length;
    }
    return true;
}

TModel Expect(const Bytes& index, const Bytes& content)
{
    TModel model;
    if (index.size() < 2) {
        model.agree = model.readable = true;  // no index: the flow starts empty
        return model;
    }
    model.phase = static_cast<unsigned short>(Big(index, 0, 2));
    std::vector<uint64_t> starts(1, 0);
    uint64_t pos = 0;
    for (size_t at = 2; at + 8 <= index.size(); at += 8) {
        const uint64_t offset = Big(index, at, 8);
        if (static_cast<int64_t>(offset) < 0 || offset < pos + 4 * kBlock ||
            offset > content.size()) {
            return model;
        }
        starts.push_back(offset);
        pos = offset;
    }
    int tail = 0;
    for (;; tail++) {
        if (pos + 4 > content.size()) {
            // A hundred records behind the last entry want an entry of their own.
            if (pos != content.size() || tail >= kBlock) {
                return model;
            }
            break;
        }
        pos += 4 + Big(content, static_cast<size_t>(pos), 4);
        if (tail >= kBlock || pos > content.size()) {
            return model;
        }
    }
    model.agree = true;
    model.count = static_cast<int>(starts.size() - 1) * kBlock + tail;
    model.records.resize(static_cast<size_t>(model.count));
    model.readable = true;
    for (size_t b = 0; b + 1 < starts.size() && model.readable; b++) {
        model.readable = Walk(content, starts[b], kBlock, b * kBlock, &model);
    }
    FUZZ_CHECK(Walk(content, starts.back(), tail, (starts.size() - 1) * kBlock, &model));
    return model;
}

void CheckRecords(CFlow& flow, const TModel& model, const Bytes& content, int from)
{
    std::vector<char> buffer(model.maxLength + 1);
    for (int id = from; id < model.count; id++) {
        const std::pair<size_t, size_t>& record = model.records[static_cast<size_t>(id)];
        const int length = flow.Get(id, buffer.data(), static_cast<int>(buffer.size()));
        FUZZ_CHECK(length == static_cast<int>(record.second));
        FUZZ_CHECK(record.second == 0 ||
                   memcmp(buffer.data(), content.data() + record.first, record.second) == 0);
    }
}

void CounterFile(const std::string& dir, const Bytes& file, bool append)
{
    WriteFile(dir + "c.con", file.data(), file.size());
    int count = 0;
    {
        CCounterFlow flow("c", dir.c_str(), true);
        // A count beyond the largest int is no count the flow writes: such a file is taken
        // as a short one (phase 0, count 0).
        if (file.size() >= 6 && Big(file, 2, 4) <= static_cast<uint64_t>(INT_MAX)) {
            FUZZ_CHECK(flow.GetCommPhaseNo() == Big(file, 0, 2));
            FUZZ_CHECK(flow.GetCount() == static_cast<int>(Big(file, 2, 4)));
        } else {
            FUZZ_CHECK(flow.GetCount() == 0 && flow.GetCommPhaseNo() == 0);
        }
        count = flow.GetCount();
        // At the largest count an append is refused and changes nothing.
        if (append) {
            if (count < INT_MAX) {
                FUZZ_CHECK(flow.Append(nullptr, 0) == count);
                count++;
            } else {
                FUZZ_CHECK(flow.Append(nullptr, 0) < 0);
            }
        }
    }
    CCounterFlow again("c", dir.c_str(), true);
    FUZZ_CHECK(again.GetCount() == count);
}

void FileFlow(const std::string& dir, const Bytes& index, const Bytes& content, const Bytes& extra,
              bool cached)
{
    WriteFile(dir + "f.id", index.data(), index.size());
    WriteFile(dir + "f.con", content.data(), content.size());
    const TModel model = Expect(index, content);
    if (!model.agree) {
        return;
    }
    if (!cached) {
        {
            CFileFlow flow("f", dir.c_str(), true);
            FUZZ_CHECK(flow.GetCount() == model.count);
            FUZZ_CHECK(flow.GetCommPhaseNo() == model.phase);
            // Records before the last index entry are trusted to the index: read them only
            // when they lie in the file (otherwise reading them is fatal by design).
            CheckRecords(flow, model, content,
                         model.readable ? 0 : model.count - model.count % kBlock);
            if (model.count < INT_MAX) {
                FUZZ_CHECK(flow.Append(Data(extra), static_cast<int>(extra.size())) == model.count);
            }
        }
        CFileFlow again("f", dir.c_str(), true);
        FUZZ_CHECK(again.GetCount() == model.count + 1);
        std::vector<char> buffer(extra.size() + 1);
        FUZZ_CHECK(again.Get(model.count, buffer.data(), static_cast<int>(buffer.size())) ==
                   static_cast<int>(extra.size()));
        FUZZ_CHECK(extra.empty() || memcmp(buffer.data(), extra.data(), extra.size()) == 0);
        return;
    }
    // The cached flow loads every record at once: all must be readable and fit its room.
    if (!model.readable || model.maxLength > static_cast<size_t>(kCachedBlockSize) ||
        model.count > 20000) {
        return;
    }
    {
        CCachedFileFlow flow("f", dir.c_str(), true, 0, kCachedBlockSize, false);
        FUZZ_CHECK(flow.GetCount() == model.count);
        CheckRecords(flow, model, content, 0);
        FUZZ_CHECK(flow.Append(Data(extra), static_cast<int>(extra.size())) == model.count);
    }
    CCachedFileFlow again("f", dir.c_str(), true, 0, kCachedBlockSize, false);
    FUZZ_CHECK(again.GetCount() == model.count + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000) {
        return -1;
    }
    CFuzzReader input(data, size);
    const std::string& dir = ScratchDirectory();
    const uint8_t kind = input.U8();
    if (kind % 3 == 0) {
        CounterFile(dir, input.Rest(), (kind & 0x80) != 0);
        return 0;
    }
    const size_t indexLength = input.U8();
    const size_t extraLength = input.U8();
    const Bytes index = input.Take(indexLength);
    const Bytes extra = input.Take(extraLength % 65);
    const Bytes content = input.Rest();
    FileFlow(dir, index, content, extra, kind % 3 == 2);
    return 0;
}
