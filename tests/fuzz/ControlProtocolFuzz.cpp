// The control socket's request parser: every line in gives one answer line out, a JSON object
// in the protocol's form, whatever the request and whatever texts and figures the backend
// holds (interface names and data file texts need not be UTF-8). Built for libFuzzer, and as a
// replay over the corpus.
//
// An input is the request line, then after the first newline what the backend answers with.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlProtocol.h"
#include "FuzzBytes.h"

namespace {

using nlohmann::json;
using namespace netinfod;

// Aborting is what makes libFuzzer record the input as a crash. The offending answer is printed
// through c_str(), so the output stops at the first NUL in it.
[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", what, line.c_str());
    std::abort();
}

// Every call draws on the same byte sequence in call order: first one byte in MayThrow, then the
// result's fields in the order they are assigned. Reordering or adding reads changes what existing
// corpus inputs mean.
class FuzzBackend : public IControlBackend {
public:
    // Only a reference is kept, so the FuzzBytes must outlive the backend; its read position
    // carries over from one call to the next.
    explicit FuzzBackend(FuzzBytes& bytes) : m_bytes(bytes) {}

    DaemonStatus GetStatus() override {
        MayThrow();
        DaemonStatus status;
        status.version = m_bytes.Text();
        status.pid = m_bytes.Integer<int64_t>();
        status.dataDirectory = m_bytes.Text();
        status.startedAt = m_bytes.Integer<int64_t>();
        status.saveTime = m_bytes.Integer<int64_t>();
        status.bSaveOk = (m_bytes.Byte() & 1) != 0;
        status.saveError = m_bytes.Text();
        return status;
    }
    // The requested period does not affect the figures, while the kind is echoed back. A call that
    // does not throw takes 29 bytes: 1 in MayThrow and 28 in Totals.
    PeriodTotals GetPeriod(PeriodKind, int32_t kind) override {
        MayThrow();
        return Totals(kind);
    }
    PeriodTotals GetTotalSince(int64_t) override {
        MayThrow();
        // No kind is passed in here, so it comes from the input too, before the 28 bytes of
        // Totals.
        return Totals(m_bytes.Integer<int32_t>());
    }
    void Reset(int32_t) override { MayThrow(); }
    CurrentSample GetCurrent(int32_t kind) override {
        MayThrow();
        CurrentSample sample;
        sample.kind = kind;
        sample.downloaded = m_bytes.Integer<uint64_t>();
        sample.uploaded = m_bytes.Integer<uint64_t>();
        sample.downloadSpeed = m_bytes.Integer<uint32_t>();
        sample.uploadSpeed = m_bytes.Integer<uint32_t>();
        sample.downloadPeak = m_bytes.Integer<uint32_t>();
        sample.uploadPeak = m_bytes.Integer<uint32_t>();
        sample.duration = m_bytes.Integer<uint32_t>();
        sample.start = m_bytes.Integer<int32_t>();
        return sample;
    }
    std::vector<HostDevice> GetDevices() override {
        MayThrow();
        // Gives 0 to 3 devices, so a byte of 7 makes 3. Once the input is used up the byte reads
        // as 0 and the list is empty.
        std::vector<HostDevice> devices(m_bytes.Byte() % 4);
        for (HostDevice& device : devices) {
            device.name = m_bytes.Text();
            device.interface = m_bytes.Text();
            device.kind = m_bytes.Integer<int32_t>();
            device.connected = (m_bytes.Byte() & 1) != 0;
            device.profile = m_bytes.Text();
            device.mac = m_bytes.Text();
        }
        return devices;
    }
    HistoryPage GetHistory(int32_t, int32_t) override {
        MayThrow();
        HistoryPage page;
        // Drawn independently of the number of items, so the total may be negative or disagree
        // with the page.
        page.total = m_bytes.Integer<int32_t>();
        page.items.resize(m_bytes.Byte() % 4);
        for (HistoryItem& item : page.items) {
            item.position = m_bytes.Integer<int32_t>();
            item.device = m_bytes.Text();
            item.profile = m_bytes.Text();
            item.start = m_bytes.Integer<int64_t>();
            item.end = m_bytes.Integer<int64_t>();
            item.seconds = m_bytes.Integer<uint64_t>();
            item.uploaded = m_bytes.Integer<uint64_t>();
            item.downloaded = m_bytes.Integer<uint64_t>();
            item.kind = m_bytes.Integer<int32_t>();
        }
        return page;
    }
    DeleteResult DeletePositions(const std::vector<int32_t>& positions) override {
        MayThrow();
        DeleteResult result;
        for (int32_t position : positions) {
            // One byte per position, and an odd one marks it as running. Positions {4, 5, 6} with
            // bytes 1, 0, 2 give running {4} and deleted 2.
            if ((m_bytes.Byte() & 1) != 0) result.running.push_back(position);
        }
        // At most one entry is added to running per position, so the subtraction cannot wrap; a
        // repeated position counts each time.
        result.deleted = static_cast<int>(positions.size() - result.running.size());
        return result;
    }

private:
    // A backend call may fail like the daemon's can (the module gone, memory short).
    void MayThrow() {
        // Exhausted input reads as 0, so a call past the end never throws. The exception's text is
        // fuzzed as well and need not be UTF-8.
        if (m_bytes.Byte() == 0xEE) throw std::runtime_error(m_bytes.Text());
    }
    PeriodTotals Totals(int32_t kind) {
        PeriodTotals totals;
        totals.kind = kind;
        totals.downloaded = m_bytes.Integer<uint64_t>();
        totals.uploaded = m_bytes.Integer<uint64_t>();
        totals.connectedTime = m_bytes.Integer<uint64_t>();
        totals.start = m_bytes.Integer<int32_t>();
        return totals;
    }

    FuzzBytes& m_bytes;
};

// Must list each operation that can be answered ok; one missing here makes the target abort on a
// valid request.
const char* const kOperations[] = {"status", "period", "usage", "since", "reset", "current",
                                   "devices", "history", "delete", "subscribe"};

// The match is exact and case-sensitive. A request that failed to parse is a discarded value, not
// an object, and so gives false.
bool IsOperation(const json& request) {
    if (!request.is_object()) return false;
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return false;
    for (const char* name : kOperations) {
        if (*op == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    // Without a newline the position is npos, and the whole input becomes the request line.
    const std::string line = input.substr(0, newline);
    // Only the first newline separates: "a\nb\nc" gives the request "a" and the backend bytes
    // "b\nc".
    FuzzBytes bytes(newline == std::string::npos ? std::string() : input.substr(newline + 1));
    FuzzBackend backend(bytes);

    // Nothing is caught here, so an exception thrown by the backend has to come back as an answer;
    // one that escapes ends the run as a crash.
    const ControlReply reply = AnswerControlRequest(line, backend);

    // One answer per line: a newline inside would split it for the client.
    if (reply.line.find('\n') != std::string::npos) Fail("the answer holds a newline", reply.line);
    // With exceptions turned off, bad JSON yields a discarded value, which the next check reports
    // together with the answer.
    const json answer = json::parse(reply.line, nullptr, false);
    if (answer.is_discarded()) Fail("the answer is not JSON", reply.line);
    if (!answer.is_object()) Fail("the answer is not an object", reply.line);
    // value() throws on anything but an object, hence the check before it. A missing key gives
    // null, which does not equal the version number.
    if (answer.value("version", json()) != kControlProtocolVersion) Fail("the answer has no version 1", reply.line);
    const json ok = answer.value("ok", json());
    if (!ok.is_boolean()) Fail("the answer has no \"ok\"", reply.line);
    if (ok.get<bool>()) {
        // Only a known operation is answered; only "subscribe" starts the event stream.
        const json request = json::parse(line, nullptr, false);
        // Has to come before the next check: indexing a const object by a missing "op" is
        // undefined, and IsOperation guarantees the key exists.
        if (!IsOperation(request)) Fail("a bad request was answered ok", reply.line);
        if (reply.bSubscribe != (request["op"] == "subscribe")) Fail("subscribed wrongly", reply.line);
    } else {
        // An empty error text still passes, since only its type is checked.
        if (!answer.value("error", json()).is_string()) Fail("an error answer without its text", reply.line);
        if (reply.bSubscribe) Fail("an error answer subscribed", reply.line);
    }
    return 0;
}
