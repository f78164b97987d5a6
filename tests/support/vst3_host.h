// The host's side of the VST 3 interfaces, for the programs that drive the
// plug-in as a host: a memory stream, parameter changes whose queues count
// the reads of each point, and a component handler.
#pragma once

#include "vst3.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace vst3_host {

using namespace vst3;

// Objects the host program owns: references are counted, for a test to
// check, and never free them.
template <typename Interface> class HostObject : public Interface {
  public:
    // Clears the caller's pointer as well as refusing, so a caller that ignores the result finds
    // null rather than an old value. Hands out no reference, so the count stays as it was.
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    // Starts at 1 for the owner's own reference, so matched addRef and release calls bring it back
    // to 1.
    uint32_t refs = 1;
};

// Reads and writes share one position, which every method here keeps within 0..bytes.size().
class Stream final : public HostObject<IBStream> {
  public:
    Stream() = default;
    // At most `most` bytes a read, as some hosts' streams hand a chunk over.
    explicit Stream(std::vector<unsigned char> data, size_t most = SIZE_MAX)
        : bytes(std::move(data)), mostPerRead(most) {}
    tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override {
        // Must come before the cast to size_t below, which would turn a negative count into a huge
        // one.
        if (numBytes < 0) {
            return kInvalidArgument;
        }
        // The least of what is asked, what is left and the cap. With 18 bytes, pos 16 and a cap of
        // 4, a request for 8 gets 2. The subtraction cannot wrap while pos stays within bytes.
        const size_t n = std::min({static_cast<size_t>(numBytes), bytes.size() - pos, mostPerRead});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n,
                    static_cast<unsigned char*>(buffer));
        pos += n;
        if (numBytesRead != nullptr) {
            *numBytesRead = static_cast<int32_t>(n);
        }
        // A short read, even one of 0 bytes at the end, is still a success: only numBytesRead
        // tells the caller.
        return kResultOk;
    }
    tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override {
        const auto* p = static_cast<const unsigned char*>(buffer);
        // Overwrites in place and grows only past the end: with 18 bytes, 4 written at 10 leave
        // 18, 4 written at 16 make 20. The iterator is taken after the resize, which may move the
        // storage.
        bytes.resize(std::max(bytes.size(), pos + static_cast<size_t>(numBytes)));
        std::copy(p, p + numBytes, bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += static_cast<size_t>(numBytes);
        if (numBytesWritten != nullptr) {
            *numBytesWritten = numBytes;
        }
        return kResultOk;
    }
    tresult seek(int64_t to, int32_t mode, int64_t* result) override {
        const int64_t base = mode == kSeekCur   ? int64_t(pos)
                             : mode == kSeekEnd ? int64_t(bytes.size())
                                                : 0;
        // A target outside the data is clamped, not refused: 5 past the end of 18 bytes lands on
        // 18. Any mode but kSeekCur and kSeekEnd counts from the start.
        pos = static_cast<size_t>(std::clamp<int64_t>(base + to, 0, int64_t(bytes.size())));
        if (result != nullptr) {
            *result = static_cast<int64_t>(pos);
        }
        return kResultOk;
    }
    tresult tell(int64_t* at) override {
        *at = static_cast<int64_t>(pos);
        return kResultOk;
    }
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    size_t mostPerRead;
};

struct Point {
    int32_t offset;
    double value;
};

class Queue final : public HostObject<IParamValueQueue> {
  public:
    // The counters are sized from the member points, not the moved-from list; this relies on
    // points being declared before reads.
    Queue(ParamID param, std::vector<Point> list)
        : id(param), points(std::move(list)), reads(points.size(), 0) {}
    ParamID getParameterId() override { return id; }
    int32_t getPointCount() override { return static_cast<int32_t>(points.size()); }
    tresult getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) {
            return kInvalidArgument;
        }
        // Only reads that deliver a point count; a refused index leaves the counters alone.
        ++reads[static_cast<size_t>(index)];
        offset = points[static_cast<size_t>(index)].offset;
        value = points[static_cast<size_t>(index)].value;
        return kResultOk;
    }
    tresult addPoint(int32_t, ParamValue, int32_t&) override { return kResultFalse; }
    bool allRead() const {
        return std::all_of(reads.begin(), reads.end(), [](int n) { return n > 0; });
    }
    // Stricter than allRead: counts of 1 and 2 pass there and fail here. A queue without points
    // passes both.
    bool eachReadOnce() const {
        return std::all_of(reads.begin(), reads.end(), [](int n) { return n == 1; });
    }
    ParamID id;
    std::vector<Point> points;
    std::vector<int> reads;
};

class Changes final : public HostObject<IParameterChanges> {
  public:
    Changes& add(ParamID id, std::vector<Point> points) {
        // A repeated ID gets a second queue; nothing is merged.
        queues.emplace_back(id, std::move(points));
        return *this;
    }
    int32_t getParameterCount() override { return static_cast<int32_t>(queues.size()); }
    IParamValueQueue* getParameterData(int32_t index) override {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)]
                                                         : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID&, int32_t&) override { return nullptr; }
    bool allRead() const {
        return std::all_of(queues.begin(), queues.end(),
                           [](const Queue& q) { return q.allRead(); });
    }
    bool eachReadOnce() const {
        return std::all_of(queues.begin(), queues.end(),
                           [](const Queue& q) { return q.eachReadOnce(); });
    }
    // A deque, since appending leaves existing elements in place: pointers from getParameterData
    // survive a later add, which a growing vector would break.
    std::deque<Queue> queues;
};

// Accepts every edit and records none; only its reference count can be checked afterwards.
class Handler final : public HostObject<IComponentHandler> {
  public:
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32_t) override { return kResultOk; }
};

} // namespace vst3_host
