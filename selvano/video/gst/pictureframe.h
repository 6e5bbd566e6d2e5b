#pragma once

#include "video/gst/framepool.h"

#include <QSize>
#include <QVideoFrame>

#include <gst/gst.h>

// The frame a decoded picture is handed on in. Where it can, the frame shows the picture in place:
// it holds the picture's GStreamer buffer, mapped once, and the buffer goes back to the conversion's
// own pool of this stream when the last view releases the frame; the picture costs no copy at all.
// Otherwise (the buffer is larger than the picture, or one of a bounded pool, which a view holding
// it could leave the pipeline waiting on) it is a copy in the stream's frame pool. Either way the
// frame has the same geometry, format and bytes per line.
//
// Threads: made on GStreamer's streaming threads, released on the GUI and render threads.
namespace PictureFrame {

// The frame for a picture of the given size in RGBA (four bytes a pixel, lines of size.width() * 4
// bytes); invalid when the buffer cannot be read or holds less than the picture.
QVideoFrame of(GstBuffer *buffer, QSize size, FramePool &pool);

// Whether a buffer of this pool may be held by the views for as long as they like: it has no pool,
// or one that makes more buffers when all of its own are held.
bool isFreeToHold(GstBuffer *buffer);

}  // namespace PictureFrame
