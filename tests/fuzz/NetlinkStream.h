#pragma once
// A fuzz input read as a stream of netlink messages, walked as libnl walks what it receives:
// a message is taken while its nlmsg_len covers its header and lies within the bytes left.
// Each message is handed over in a buffer of exactly its length, so that the sanitizer sees a
// parser read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <linux/netlink.h>

// The bytes of `data` in 4-byte aligned memory, as netlink buffers are.
inline std::vector<uint32_t> AlignedCopy(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4 + 1, 0);
    if (size > 0) std::memcpy(words.data(), data, size);
    return words;
}

inline uint32_t LoadU32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

inline uint16_t LoadU16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Calls `onMessage(message, length, rest)` for each message: `message` a copy of exactly
// `length` bytes, `rest` the stream's bytes from the message on.
inline void ForEachMessage(const uint8_t* stream, size_t size,
                           const std::function<void(const uint8_t* message, size_t length, size_t rest)>& onMessage) {
    size_t at = 0;
    while (size - at >= NLMSG_HDRLEN) {
        const uint32_t length = LoadU32(stream + at);
        if (length < NLMSG_HDRLEN || length > size - at) break;
        std::vector<uint8_t> copy(stream + at, stream + at + length);
        onMessage(copy.data(), copy.size(), size - at);
        const size_t step = NLMSG_ALIGN(length);
        if (step >= size - at) break;
        at += step;
    }
}
