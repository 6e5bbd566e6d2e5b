#pragma once

// What a frame shows, as a view reads it.
#include <QByteArray>
#include <QVideoFrame>

// The frame's bytes as mapped for reading (empty when it cannot be mapped).
inline QByteArray bytesOf(QVideoFrame frame)
{
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char *>(frame.bits()), frame.mappedBytes());
    frame.unmap();
    return bytes;
}

// Where the frame's bytes are (null when it cannot be mapped).
inline const uchar *memoryOf(QVideoFrame frame)
{
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return nullptr;
    const uchar *bits = frame.bits();
    frame.unmap();
    return bits;
}
