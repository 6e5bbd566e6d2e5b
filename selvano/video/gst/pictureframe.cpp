#include "video/gst/pictureframe.h"

#include <QAbstractVideoBuffer>

#include <atomic>

namespace {

// A picture's GStreamer buffer lent to the frames that share it, mapped for reading from the start;
// released to its pool with the last of them.
class HeldPicture : public QAbstractVideoBuffer {
public:
    // Takes a reference of buffer; mapped() tells whether it could be read.
    HeldPicture(GstBuffer *buffer, int bytesPerLine)
        : QAbstractVideoBuffer(NoHandle)
        , m_buffer(gst_buffer_ref(buffer))
        , m_bytesPerLine(bytesPerLine)
        , m_mapped(gst_buffer_map(m_buffer, &m_map, GST_MAP_READ))
    {
    }

    ~HeldPicture() override
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_map);
        gst_buffer_unref(m_buffer);
    }

    HeldPicture(const HeldPicture &) = delete;
    HeldPicture &operator=(const HeldPicture &) = delete;

    bool mapped() const { return m_mapped; }
    size_t size() const { return m_mapped ? m_map.size : 0; }

    MapMode mapMode() const override { return m_mapMode; }

    uchar *map(MapMode mode, int *numBytes, int *bytesPerLine) override
    {
        // QVideoFrame maps its buffer once however many copies map it.
        if (mode == NotMapped || m_mapMode != NotMapped || !m_mapped)
            return nullptr;
        m_mapMode = mode;
        if (numBytes != nullptr)
            *numBytes = int(m_map.size);
        if (bytesPerLine != nullptr)
            *bytesPerLine = m_bytesPerLine;
        return m_map.data;
    }

    void unmap() override { m_mapMode = NotMapped; }

private:
    GstBuffer *const m_buffer;  // one reference owned
    const int m_bytesPerLine;   // bytes from one line of the picture to the next
    GstMapInfo m_map = {};      // the buffer's memory, mapped for reading while m_mapped
    const bool m_mapped;        // the map succeeded
    // Read by QVideoFrame::mapMode without the frame's lock, from any thread.
    std::atomic<MapMode> m_mapMode{NotMapped};
};

}  // namespace

namespace PictureFrame {

bool isFreeToHold(GstBuffer *buffer)
{
    if (buffer->pool == nullptr)
        return true;
    GstStructure *config = gst_buffer_pool_get_config(buffer->pool);
    guint maxBuffers = 1;
    const bool known = config != nullptr &&
                       gst_buffer_pool_config_get_params(config, nullptr, nullptr, nullptr, &maxBuffers);
    if (config != nullptr)
        gst_structure_free(config);
    return known && maxBuffers == 0;
}

QVideoFrame of(GstBuffer *buffer, QSize size, FramePool &pool)
{
    if (buffer == nullptr || size.isEmpty())
        return QVideoFrame();
    const int bytesPerLine = size.width() * 4;
    const size_t pictureBytes = size_t(bytesPerLine) * size_t(size.height());
    const QVideoFrame::PixelFormat format = QVideoFrame::Format_BGR32;
    if (gst_buffer_get_size(buffer) == pictureBytes && isFreeToHold(buffer)) {
        auto *held = new HeldPicture(buffer, bytesPerLine);
        if (held->mapped() && held->size() == pictureBytes)
            return QVideoFrame(held, size, format);
        delete held;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return QVideoFrame();
    QVideoFrame frame;
    if (map.size >= pictureBytes)
        frame = pool.frame(map.data, map.size, size, bytesPerLine, format);
    gst_buffer_unmap(buffer, &map);
    return frame;
}

}  // namespace PictureFrame
