// A stream's picture memory: a frame holds a copy of its picture with the geometry it was given, its
// memory serves a later picture once every copy of the frame is released and never before, at most
// the pool's bound stays idle, and frames outlive the pool's owner and may be released on any thread.
#include "video/gst/framepool.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A picture of w x h RGBA pixels whose every byte is `fill`.
QByteArray picture(int w, int h, char fill)
{
    return QByteArray(w * h * 4, fill);
}

QVideoFrame frameOf(FramePool &pool, const QByteArray &pixels, int w, int h)
{
    return pool.frame(reinterpret_cast<const uchar *>(pixels.constData()), size_t(pixels.size()), QSize(w, h), w * 4,
                      QVideoFrame::Format_BGR32);
}

// The frame's bytes as mapped for reading (empty when it cannot be mapped).
QByteArray bytesOf(QVideoFrame frame)
{
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char *>(frame.bits()), frame.mappedBytes());
    frame.unmap();
    return bytes;
}

const uchar *memoryOf(QVideoFrame frame)
{
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return nullptr;
    const uchar *bits = frame.bits();
    frame.unmap();
    return bits;
}

TEST(FramePool, FrameHoldsACopyWithItsGeometry)
{
    auto pool = FramePool::create(2);
    QByteArray pixels = picture(6, 4, 'a');
    QVideoFrame frame = frameOf(*pool, pixels, 6, 4);
    pixels.fill('b');  // the source's buffer goes back to the decoder
    EXPECT_EQ(frame.size(), QSize(6, 4));
    EXPECT_EQ(frame.pixelFormat(), QVideoFrame::Format_BGR32);
    EXPECT_EQ(frame.handleType(), QAbstractVideoBuffer::NoHandle);
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
    EXPECT_EQ(frame.bytesPerLine(), 6 * 4);
    EXPECT_EQ(frame.mappedBytes(), 6 * 4 * 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.bits()), frame.mappedBytes()), picture(6, 4, 'a'));
    // A second view maps the same frame while the first still has it mapped.
    QVideoFrame copy = frame;
    ASSERT_TRUE(copy.map(QAbstractVideoBuffer::ReadOnly));
    EXPECT_EQ(copy.bits(), frame.bits());
    copy.unmap();
    frame.unmap();
    EXPECT_EQ(frame.mapMode(), QAbstractVideoBuffer::NotMapped);
}

// The memory of a frame comes back to the pool only once its last copy (a view's) is released.
TEST(FramePool, MemoryIsReusedOnlyOnceEveryCopyIsReleased)
{
    auto pool = FramePool::create(2);
    QVideoFrame first = frameOf(*pool, picture(4, 2, 'a'), 4, 2);
    const uchar *firstMemory = memoryOf(first);
    QVideoFrame heldByAView = first;
    first = QVideoFrame();
    EXPECT_EQ(pool->idleBlocks(), 0);

    QVideoFrame second = frameOf(*pool, picture(4, 2, 'b'), 4, 2);
    EXPECT_NE(memoryOf(second), firstMemory);
    EXPECT_EQ(bytesOf(heldByAView), picture(4, 2, 'a')) << "a held frame was overwritten";

    heldByAView = QVideoFrame();
    EXPECT_EQ(pool->idleBlocks(), 1);
    QVideoFrame third = frameOf(*pool, picture(4, 2, 'c'), 4, 2);
    EXPECT_EQ(memoryOf(third), firstMemory);
    EXPECT_EQ(pool->idleBlocks(), 0);
    EXPECT_EQ(bytesOf(third), picture(4, 2, 'c'));
    EXPECT_EQ(bytesOf(second), picture(4, 2, 'b'));
}

TEST(FramePool, KeepsAtMostItsBoundIdle)
{
    auto pool = FramePool::create(2);
    {
        std::vector<QVideoFrame> frames;
        for (char fill : {'a', 'b', 'c', 'd', 'e'})
            frames.push_back(frameOf(*pool, picture(4, 2, fill), 4, 2));
    }
    EXPECT_EQ(pool->idleBlocks(), 2);
}

// After a change of picture size the blocks of the old size are of no use: they are freed, also those
// coming back later.
TEST(FramePool, ANewPictureSizeLetsTheOldBlocksGo)
{
    auto pool = FramePool::create(3);
    QVideoFrame heldOld = frameOf(*pool, picture(4, 2, 'b'), 4, 2);
    frameOf(*pool, picture(4, 2, 'a'), 4, 2);
    ASSERT_EQ(pool->idleBlocks(), 1);

    QVideoFrame larger = frameOf(*pool, picture(8, 4, 'c'), 8, 4);
    EXPECT_EQ(pool->idleBlocks(), 0);
    EXPECT_EQ(larger.size(), QSize(8, 4));
    EXPECT_EQ(bytesOf(larger), picture(8, 4, 'c'));
    EXPECT_EQ(bytesOf(heldOld), picture(4, 2, 'b'));
    heldOld = QVideoFrame();
    EXPECT_EQ(pool->idleBlocks(), 0);
    larger = QVideoFrame();
    EXPECT_EQ(pool->idleBlocks(), 1);
}

// The stream's pipeline (and its pool) may go while a view still shows its last frame.
TEST(FramePool, FramesOutliveTheirOwnersPool)
{
    auto pool = FramePool::create(2);
    QVideoFrame frame = frameOf(*pool, picture(4, 2, 'a'), 4, 2);
    std::weak_ptr<FramePool> watch = pool;
    pool.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(bytesOf(frame), picture(4, 2, 'a'));
    frame = QVideoFrame();
    EXPECT_TRUE(watch.expired());
}

// As in the program: frames made on a streaming thread, each shared by two views whose threads read
// and release them. A frame whose memory served a later picture too early would be seen changed.
TEST(FramePool, FramesMadeOnOneThreadAreReleasedOnOthers)
{
    constexpr int kFrames = 3000;
    constexpr int kW = 64;
    constexpr int kH = 16;
    auto pool = FramePool::create(2);
    struct Slot {
        std::atomic<bool> full{false};
        QVideoFrame frame;
        char fill = 0;
    };
    Slot views[2];
    std::atomic<int> changed{0};
    std::atomic<bool> done{false};
    auto view = [&](Slot &slot) {
        while (!done || slot.full) {
            if (!slot.full) {
                std::this_thread::yield();
                continue;
            }
            QVideoFrame frame = std::move(slot.frame);
            slot.frame = QVideoFrame();
            const char fill = slot.fill;
            slot.full = false;
            if (bytesOf(frame) != picture(kW, kH, fill))
                ++changed;
        }
    };
    std::thread first(view, std::ref(views[0]));
    std::thread second(view, std::ref(views[1]));
    for (int i = 0; i < kFrames; ++i) {
        const char fill = char('a' + i % 26);
        QVideoFrame frame = frameOf(*pool, picture(kW, kH, fill), kW, kH);
        for (Slot &slot : views) {
            while (slot.full)
                std::this_thread::yield();
            slot.frame = frame;
            slot.fill = fill;
            slot.full = true;
        }
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(changed, 0);
    EXPECT_LE(pool->idleBlocks(), 2);
}

}  // namespace
