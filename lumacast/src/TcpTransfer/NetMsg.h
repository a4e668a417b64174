#pragma once
// A reassembled message and the pool its buffer returns to.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace lumacast {

// Message buffers go back to their transport's pool when the consumer lets
// go of a message, so a stream of large frames reuses a few warm buffers.
class CBufferPool {
public:
    // A buffer of at least `size` bytes (its contents are not cleared).
    std::vector<unsigned char> Take(size_t size);
    void Give(std::vector<unsigned char>&& buffer);

private:
    static constexpr size_t kKeep = 4;
    std::mutex m_cs;
    std::vector<std::vector<unsigned char>> m_free;
};

// One reassembled message; a zero byte follows it in its buffer.
class CNetMsg {
public:
    CNetMsg(std::vector<unsigned char>&& buffer, unsigned long length, std::shared_ptr<CBufferPool> pool)
        : m_buffer(std::move(buffer)), m_length(length), m_pool(std::move(pool))
    {
        m_buffer.resize(std::max<size_t>(m_buffer.size(), length + 1));
        m_buffer[length] = 0;
    }
    ~CNetMsg()
    {
        if (m_pool)
            m_pool->Give(std::move(m_buffer));
    }
    CNetMsg(const CNetMsg&) = delete;
    CNetMsg& operator=(const CNetMsg&) = delete;
    unsigned long GetLen() const { return m_length; }
    unsigned char* GetBuf() { return m_buffer.data(); }

private:
    std::vector<unsigned char> m_buffer;
    unsigned long m_length;
    std::shared_ptr<CBufferPool> m_pool;
};

using NetMsgPtr = std::unique_ptr<CNetMsg>;

} // namespace lumacast
