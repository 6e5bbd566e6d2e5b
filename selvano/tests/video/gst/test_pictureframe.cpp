// A decoded picture handed on as a frame: shown in place from a buffer of a pool that grows (the
// conversion's), the buffer back to that pool only once every copy of the frame is released; copied
// from a bounded pool's buffer, which goes back at once; refused when it holds less than the picture;
// the same geometry either way; and frames that outlive their pool and are released on other threads.
#include "video/gst/framepool.h"
#include "video/gst/pictureframe.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kW = 6;
constexpr int kH = 4;
constexpr size_t kPictureBytes = kW * kH * 4;

// An active pool of buffers of `bytes`; maxBuffers 0 makes more while all are held.
GstBufferPool *activePool(size_t bytes, guint maxBuffers)
{
    gst_init(nullptr, nullptr);
    GstBufferPool *pool = gst_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, nullptr, guint(bytes), 1, maxBuffers);
    EXPECT_TRUE(gst_buffer_pool_set_config(pool, config));
    EXPECT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    return pool;
}

// A buffer of the pool whose every byte is fill.
GstBuffer *filledBuffer(GstBufferPool *pool, char fill)
{
    GstBuffer *buffer = nullptr;
    GstBufferPoolAcquireParams dontWait = {};
    dontWait.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    EXPECT_EQ(gst_buffer_pool_acquire_buffer(pool, &buffer, &dontWait), GST_FLOW_OK);
    if (buffer != nullptr)
        gst_buffer_memset(buffer, 0, guint8(fill), gst_buffer_get_size(buffer));
    return buffer;
}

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

const uchar *memoryOf(GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return nullptr;
    const uchar *data = map.data;
    gst_buffer_unmap(buffer, &map);
    return data;
}

void expectGeometry(QVideoFrame frame)
{
    EXPECT_EQ(frame.size(), QSize(kW, kH));
    EXPECT_EQ(frame.pixelFormat(), QVideoFrame::Format_BGR32);
    EXPECT_EQ(frame.handleType(), QAbstractVideoBuffer::NoHandle);
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
    EXPECT_EQ(frame.bytesPerLine(), kW * 4);
    frame.unmap();
}

TEST(PictureFrame, ShownInPlaceUntilEveryCopyIsReleased)
{
    auto framePool = FramePool::create(2);
    GstBufferPool *pool = activePool(kPictureBytes, 0);
    GstBuffer *buffer = filledBuffer(pool, 'a');
    const uchar *pictureMemory = memoryOf(buffer);
    QVideoFrame frame = PictureFrame::of(buffer, QSize(kW, kH), *framePool);
    gst_buffer_unref(buffer);  // the sample is released; the frame holds the picture
    expectGeometry(frame);
    EXPECT_EQ(memoryOf(frame), pictureMemory);
    EXPECT_EQ(bytesOf(frame), QByteArray(int(kPictureBytes), 'a'));

    // A second view shares it; while either holds it the conversion writes the next picture elsewhere.
    QVideoFrame heldByAView = frame;
    frame = QVideoFrame();
    GstBuffer *next = filledBuffer(pool, 'b');
    EXPECT_NE(memoryOf(next), pictureMemory);
    EXPECT_EQ(bytesOf(heldByAView), QByteArray(int(kPictureBytes), 'a')) << "a held picture was overwritten";
    gst_buffer_unref(next);

    heldByAView = QVideoFrame();
    GstBuffer *again = filledBuffer(pool, 'c');
    GstBuffer *andAgain = filledBuffer(pool, 'd');
    EXPECT_TRUE(memoryOf(again) == pictureMemory || memoryOf(andAgain) == pictureMemory)
        << "the picture's buffer did not go back to its pool";
    gst_buffer_unref(again);
    gst_buffer_unref(andAgain);
    EXPECT_EQ(framePool->idleBlocks(), 0);
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
}

// A bounded pool's buffer held by a view could leave the pipeline waiting for the view: such a picture
// is copied, and the buffer is the pool's again at once.
TEST(PictureFrame, BoundedPoolsPicturesAreCopied)
{
    auto framePool = FramePool::create(2);
    GstBufferPool *pool = activePool(kPictureBytes, 1);
    GstBuffer *buffer = filledBuffer(pool, 'a');
    const uchar *pictureMemory = memoryOf(buffer);
    QVideoFrame frame = PictureFrame::of(buffer, QSize(kW, kH), *framePool);
    gst_buffer_unref(buffer);
    expectGeometry(frame);
    EXPECT_NE(memoryOf(frame), pictureMemory);
    EXPECT_EQ(bytesOf(frame), QByteArray(int(kPictureBytes), 'a'));
    GstBuffer *next = filledBuffer(pool, 'b');  // the pool's only buffer, free while the frame is shown
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(bytesOf(frame), QByteArray(int(kPictureBytes), 'a'));
    gst_buffer_unref(next);
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
}

// Buffers of another size than the picture: a larger one is copied whole with the picture's geometry
// (as every picture was before), a smaller one would be read past its end and gives no frame.
TEST(PictureFrame, BuffersOfAnotherSize)
{
    gst_init(nullptr, nullptr);
    auto framePool = FramePool::create(2);
    struct Case {
        size_t bytes;
        bool valid;
    };
    for (const Case &c : {Case{kPictureBytes + 64, true}, Case{kPictureBytes - 4, false}, Case{0, false}}) {
        SCOPED_TRACE(c.bytes);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, c.bytes, nullptr);
        gst_buffer_memset(buffer, 0, 'x', c.bytes);
        QVideoFrame frame = PictureFrame::of(buffer, QSize(kW, kH), *framePool);
        EXPECT_EQ(frame.isValid(), c.valid);
        if (c.valid) {
            expectGeometry(frame);
            EXPECT_EQ(bytesOf(frame), QByteArray(int(c.bytes), 'x'));
            EXPECT_NE(memoryOf(frame), memoryOf(buffer));
        }
        gst_buffer_unref(buffer);
    }
    EXPECT_FALSE(PictureFrame::of(nullptr, QSize(kW, kH), *framePool).isValid());
}

// The pipeline goes down (its pool deactivated and released) while views still show its last
// pictures, which they release on their own threads.
TEST(PictureFrame, FramesOutliveTheirPipelineAndAreReleasedOnOtherThreads)
{
    auto framePool = FramePool::create(2);
    GstBufferPool *pool = activePool(kPictureBytes, 0);
    QVideoFrame frames[2];
    for (int i = 0; i < 2; ++i) {
        GstBuffer *buffer = filledBuffer(pool, char('a' + i));
        frames[i] = PictureFrame::of(buffer, QSize(kW, kH), *framePool);
        gst_buffer_unref(buffer);
    }
    GstBufferPool *watched = pool;
    g_object_add_weak_pointer(G_OBJECT(pool), reinterpret_cast<gpointer *>(&watched));
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
    EXPECT_NE(watched, nullptr) << "the pool went while its buffers were shown";
    std::atomic<int> readBack{0};
    std::thread views[2];
    for (int i = 0; i < 2; ++i) {
        views[i] = std::thread([&, i] {
            QVideoFrame frame = std::move(frames[i]);
            frames[i] = QVideoFrame();
            if (bytesOf(frame) == QByteArray(int(kPictureBytes), char('a' + i)))
                ++readBack;
        });
    }
    for (std::thread &view : views)
        view.join();
    EXPECT_EQ(readBack, 2);
    EXPECT_EQ(watched, nullptr) << "the pool outlived the last frame";
}

}  // namespace
