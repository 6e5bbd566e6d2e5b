#include "video/gst/framepool.h"

#include <QAbstractVideoBuffer>

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

// One picture's block, lent to the frames that share it; back to the pool with the last of them.
class FramePool::Buffer : public QAbstractVideoBuffer {
public:
    Buffer(std::shared_ptr<FramePool> pool, Block block, int bytesPerLine)
        : QAbstractVideoBuffer(NoHandle)
        , m_pool(std::move(pool))
        , m_block(std::move(block))
        , m_bytesPerLine(bytesPerLine)
    {
    }

    ~Buffer() override { m_pool->giveBack(std::move(m_block)); }

    MapMode mapMode() const override { return m_mapMode; }

    uchar *map(MapMode mode, int *numBytes, int *bytesPerLine) override
    {
        // QVideoFrame maps its buffer once however many copies map it.
        if (mode == NotMapped || m_mapMode != NotMapped)
            return nullptr;
        m_mapMode = mode;
        if (numBytes != nullptr)
            *numBytes = int(m_block.size);
        if (bytesPerLine != nullptr)
            *bytesPerLine = m_bytesPerLine;
        return m_block.data.get();
    }

    void unmap() override { m_mapMode = NotMapped; }

private:
    const std::shared_ptr<FramePool> m_pool;  // takes the block back
    Block m_block;                            // the picture
    const int m_bytesPerLine;                 // bytes from one line of the picture to the next
    // Read by QVideoFrame::mapMode without the frame's lock, from any thread.
    std::atomic<MapMode> m_mapMode{NotMapped};
};

std::shared_ptr<FramePool> FramePool::create(int keptBlocks)
{
    return std::shared_ptr<FramePool>(new FramePool(keptBlocks));
}

FramePool::FramePool(int keptBlocks)
    : m_keptBlocks(keptBlocks)
{
}

QVideoFrame FramePool::frame(const uchar *picture, size_t bytes, QSize size, int bytesPerLine,
                             QVideoFrame::PixelFormat format)
{
    Block block = take(bytes);
    if (block.data == nullptr)
        return QVideoFrame();
    std::memcpy(block.data.get(), picture, bytes);
    return QVideoFrame(new Buffer(shared_from_this(), std::move(block), bytesPerLine), size, format);
}

int FramePool::idleBlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_idle.size());
}

FramePool::Block FramePool::take(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bytes != m_blockSize) {
            m_idle.clear();
            m_blockSize = bytes;
        } else if (!m_idle.empty()) {
            Block block = std::move(m_idle.back());
            m_idle.pop_back();
            return block;
        }
    }
    // Uninitialised: every byte is written by the copy. Without memory the picture is skipped.
    return Block{std::unique_ptr<uchar[]>(new (std::nothrow) uchar[bytes]), bytes};
}

void FramePool::giveBack(Block block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (block.size == m_blockSize && int(m_idle.size()) < m_keptBlocks)
        m_idle.push_back(std::move(block));
    // Otherwise it is freed on leaving: one of an old size, or more than the bound keeps.
}
