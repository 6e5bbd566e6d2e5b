/*
 * Returns each input frame as it came, ignoring format and flags.
 */
#include "video/dewarpfilterrunnable.h"

QVideoFrame DewarpFilterRunnable::run(QVideoFrame *input, const QVideoSurfaceFormat &, RunFlags)
{
    return *input;
}
