#pragma once

#include <QSize>
#include <QVideoFrame>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The picture memory of one stream: blocks of one size, each holding one picture, taken back once
// the last QVideoFrame that shares it is released and handed out again for a later picture. A
// picture so costs one copy into memory already mapped. A fresh block of this size would come
// straight from mmap, every page of it faulted in and zeroed by the kernel at each picture.
//
// Threads: frames are made on GStreamer's streaming threads and released on the GUI and render
// threads; the idle blocks are guarded by a mutex. Each frame holds the pool, so the pool outlives
// the pipeline while a view still shows one of its frames.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Keeps up to keptBlocks idle blocks for reuse; a block released beyond that is freed.
    static std::shared_ptr<FramePool> create(int keptBlocks);

    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A frame of the given geometry holding a copy of the picture's bytes, in a block of the pool
    // (or a new one while none is idle). A picture of another size than the last one makes the
    // idle blocks go: they will not fit again. An invalid frame when no memory can be had.
    QVideoFrame frame(const uchar *picture, size_t bytes, QSize size, int bytesPerLine,
                      QVideoFrame::PixelFormat format);

    // Blocks waiting for reuse.
    int idleBlocks() const;

private:
    class Buffer;
    struct Block {
        std::unique_ptr<uchar[]> data;  // the picture's bytes
        size_t size = 0;                // bytes in data
    };

    explicit FramePool(int keptBlocks);
    Block take(size_t bytes);
    void giveBack(Block block);

    const int m_keptBlocks;  // most idle blocks kept
    mutable std::mutex m_mutex;
    size_t m_blockSize = 0;     // size of the pictures handed out lately; guarded by m_mutex
    std::vector<Block> m_idle;  // blocks no frame holds, of m_blockSize; guarded by m_mutex
};
