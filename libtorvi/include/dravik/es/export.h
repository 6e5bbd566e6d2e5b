#pragma once

// libtorvi is built with hidden visibility; what a program may use through these headers is
// marked with TORVI_EXPORT.
#define TORVI_EXPORT __attribute__((visibility("default")))
