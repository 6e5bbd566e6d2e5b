#pragma once

#include <QAbstractVideoFilter>

// A video filter type for QML that passes frames through unchanged: dewarping is done by the
// shaders on the graphics processor, and no video output of the program uses this filter.
class DewarpFilter : public QAbstractVideoFilter
{
    Q_OBJECT

public:
    explicit DewarpFilter(QObject *parent = nullptr);

    QVideoFilterRunnable *createFilterRunnable() override;
};
