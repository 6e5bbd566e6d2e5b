// The ZeroMQ video source: receives a gateway's published video, starts a late subscriber at the
// next key frame, and never blocks a state change while the publisher is silent or absent.
#include "platform/zmqsrc.h"
#include "videopublisher.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

class ZmqSrcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(selvanoRegisterZmqSrc());
    }

    void TearDown() override
    {
        if (m_pipeline != nullptr) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
    }

    GstElement *build(const std::string &endpoint)
    {
        const std::string description = "zmqsrc is-live=true endpoint=" + endpoint +
            " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false";
        GError *error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error != nullptr)
            g_error_free(error);
        return m_pipeline;
    }

    GstSample *pullSample(int timeoutSeconds)
    {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        GstSample *sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(timeoutSeconds) * GST_SECOND);
        gst_object_unref(sink);
        return sample;
    }

    // Sets the pipeline to NULL on another thread; true when that finished within the bound.
    bool stopsWithin(std::chrono::seconds bound)
    {
        GstElement *pipeline = m_pipeline;
        auto done = std::async(std::launch::async, [pipeline] {
            return gst_element_set_state(pipeline, GST_STATE_NULL);
        });
        const bool finished = done.wait_for(bound) == std::future_status::ready;
        if (finished) {
            EXPECT_EQ(done.get(), GST_STATE_CHANGE_SUCCESS);
        }
        return finished;
    }

    GstElement *m_pipeline = nullptr;
};

TEST_F(ZmqSrcTest, ElementHasItsProperties)
{
    GstElement *src = gst_element_factory_make("zmqsrc", nullptr);
    ASSERT_NE(src, nullptr);
    g_object_set(src, "is-live", TRUE, "endpoint", "tcp://127.0.0.1:5555", nullptr);
    gboolean live = FALSE;
    gchar *endpoint = nullptr;
    g_object_get(src, "is-live", &live, "endpoint", &endpoint, nullptr);
    EXPECT_TRUE(live);
    EXPECT_STREQ(endpoint, "tcp://127.0.0.1:5555");
    EXPECT_TRUE(gst_base_src_is_live(GST_BASE_SRC(src)));
    g_free(endpoint);
    gst_object_unref(src);
}

TEST_F(ZmqSrcTest, LateSubscriberDecodesPublishedVideo)
{
    fakes::VideoPublisher publisher({160, 120, 25, 10});
    ASSERT_TRUE(publisher.start());
    // The subscriber joins a stream that is already running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (publisher.messagesSent() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(publisher.messagesSent(), 20u);

    ASSERT_NE(build(publisher.endpoint()), nullptr);
    ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstSample *sample = pullSample(20);
    ASSERT_NE(sample, nullptr);
    GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    gst_sample_unref(sample);
    EXPECT_TRUE(stopsWithin(std::chrono::seconds(10)));
}

TEST_F(ZmqSrcTest, SilentOrAbsentPublisherDoesNotBlockTeardown)
{
    fakes::VideoPublisher publisher;
    ASSERT_TRUE(publisher.start());
    publisher.setSilent(true);
    fakes::VideoPublisher nobody;  // never started: nothing listens at its endpoint
    for (const std::string &endpoint : {publisher.endpoint(), std::string("tcp://127.0.0.1:9")}) {
        SCOPED_TRACE(endpoint);
        ASSERT_NE(build(endpoint), nullptr);
        ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it block in receive
        EXPECT_TRUE(stopsWithin(std::chrono::seconds(10)));
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

TEST_F(ZmqSrcTest, BadEndpointIsAnErrorNotACrash)
{
    for (const char *endpoint : {"", "nonsense", "tcp://"}) {
        SCOPED_TRACE(endpoint);
        GstElement *src = gst_element_factory_make("zmqsrc", nullptr);
        ASSERT_NE(src, nullptr);
        if (*endpoint != '\0')
            g_object_set(src, "endpoint", endpoint, nullptr);
        EXPECT_EQ(gst_element_set_state(src, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        gst_element_set_state(src, GST_STATE_NULL);
        gst_object_unref(src);
    }
}

}  // namespace
