#pragma once

#include <QVideoFilterRunnable>

// The runnable of DewarpFilter: every frame leaves as it came.
class DewarpFilterRunnable : public QVideoFilterRunnable
{
public:
    QVideoFrame run(QVideoFrame *input, const QVideoSurfaceFormat &surfaceFormat, RunFlags flags) override;
};
