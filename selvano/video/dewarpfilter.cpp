/*
 * Hands Qt Multimedia a new pass-through runnable each time it asks for one.
 */
#include "video/dewarpfilter.h"

#include "video/dewarpfilterrunnable.h"

DewarpFilter::DewarpFilter(QObject *parent)
    : QAbstractVideoFilter(parent)
{
}

QVideoFilterRunnable *DewarpFilter::createFilterRunnable()
{
    return new DewarpFilterRunnable;
}
