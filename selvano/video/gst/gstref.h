#pragma once

// Scoped owners of GStreamer and GLib references, so that no path (early return, failed step,
// teardown) releases by hand or forgets to.
//
//   GstRef<GstElement> e(gst_bin_get_by_name(...));   takes over a reference the call returned
//   GstRef<GstElement>::ref(element)                   takes a new reference of a borrowed pointer
//
// A GstRef is moved, never copied; reset() drops the reference early.

#include <gst/gst.h>

#include <memory>
#include <utility>

namespace gstref_detail {

// How a reference of each type is dropped and taken: GstObject subclasses by default, the
// mini objects by their own calls.
template <typename T>
struct Traits {
    static void unref(T *p) { gst_object_unref(p); }
    static T *ref(T *p) { return static_cast<T *>(gst_object_ref(p)); }
};
template <>
struct Traits<GstSample> {
    static void unref(GstSample *p) { gst_sample_unref(p); }
    static GstSample *ref(GstSample *p) { return gst_sample_ref(p); }
};
template <>
struct Traits<GstCaps> {
    static void unref(GstCaps *p) { gst_caps_unref(p); }
    static GstCaps *ref(GstCaps *p) { return gst_caps_ref(p); }
};
template <>
struct Traits<GstMessage> {
    static void unref(GstMessage *p) { gst_message_unref(p); }
    static GstMessage *ref(GstMessage *p) { return gst_message_ref(p); }
};

}  // namespace gstref_detail

template <typename T>
class GstRef
{
public:
    GstRef() = default;
    // Takes over the reference that the caller owns (a "transfer full" return value).
    explicit GstRef(T *owned)
        : m_p(owned)
    {
    }
    // A new reference of a pointer the caller only borrows.
    static GstRef ref(T *borrowed) { return GstRef(borrowed != nullptr ? gstref_detail::Traits<T>::ref(borrowed) : nullptr); }

    ~GstRef() { reset(); }
    GstRef(GstRef &&other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    {
    }
    GstRef &operator=(GstRef &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_p, nullptr));
        return *this;
    }
    GstRef(const GstRef &) = delete;
    GstRef &operator=(const GstRef &) = delete;

    T *get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Drops the reference held, and takes over owned (if any).
    void reset(T *owned = nullptr)
    {
        if (T *old = std::exchange(m_p, owned))
            gstref_detail::Traits<T>::unref(old);
    }

private:
    T *m_p = nullptr;  // one reference owned, or null
};

// GLib values that GStreamer hands out with their ownership.
struct GErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
struct GFree {
    void operator()(gchar *s) const { g_free(s); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
