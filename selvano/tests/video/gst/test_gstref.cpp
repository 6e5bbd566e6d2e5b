// The scoped GStreamer reference: exactly one reference held, moved without a copy, dropped on
// reset and at the end of its scope.
#include "video/gst/gstref.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

int refCount(gpointer object)
{
    return int(GST_OBJECT_REFCOUNT_VALUE(object));
}

TEST(GstRefTest, HoldsMovesAndDropsOneReference)
{
    gst_init(nullptr, nullptr);
    // A bin of our own, kept alive by an extra reference so that its count can be read throughout.
    GstElement *bin = gst_bin_new("b");
    gst_object_ref_sink(bin);
    ASSERT_EQ(refCount(bin), 1);
    {
        GstRef<GstElement> a = GstRef<GstElement>::ref(bin);
        EXPECT_EQ(refCount(bin), 2);
        GstRef<GstElement> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), bin);
        EXPECT_EQ(refCount(bin), 2);
        GstRef<GstElement> c = GstRef<GstElement>::ref(bin);
        EXPECT_EQ(refCount(bin), 3);
        c = std::move(b);  // c's own reference is dropped, b's taken over
        EXPECT_EQ(refCount(bin), 2);
        c.reset();
        EXPECT_EQ(refCount(bin), 1);
        GstRef<GstElement> d = GstRef<GstElement>::ref(bin);
        EXPECT_EQ(refCount(bin), 2);
    }
    EXPECT_EQ(refCount(bin), 1);
    EXPECT_FALSE(GstRef<GstElement>::ref(nullptr));
    gst_object_unref(bin);
}

TEST(GstRefTest, MiniObjectsUseTheirOwnCalls)
{
    gst_init(nullptr, nullptr);
    GstCaps *caps = gst_caps_new_empty_simple("video/x-raw");
    {
        GstRef<GstCaps> held = GstRef<GstCaps>::ref(caps);
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 1);
    GstRef<GstCaps> owner(caps);  // takes over the last reference and frees it at the end
}

}  // namespace
