#pragma once
// Reads figures and texts off the tail of a fuzz input, so that one input also decides what a
// fake the target talks to answers with. Past the end it reads zeros and empty texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class FuzzBytes {
public:
    explicit FuzzBytes(std::string bytes) : m_bytes(std::move(bytes)) {}

    uint8_t Byte() { return m_at < m_bytes.size() ? static_cast<uint8_t>(m_bytes[m_at++]) : 0; }

    // Little-endian, as many bytes as T has.
    template <typename T>
    T Integer() {
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(Byte()) << (8 * i);
        return static_cast<T>(value);
    }

    // A length byte, then up to that many bytes.
    std::string Text() {
        const size_t length = Byte();
        const size_t begin = m_at < m_bytes.size() ? m_at : m_bytes.size();
        const size_t taken = length < m_bytes.size() - begin ? length : m_bytes.size() - begin;
        m_at = begin + taken;
        return m_bytes.substr(begin, taken);
    }

private:
    std::string m_bytes;
    size_t m_at = 0;
};
