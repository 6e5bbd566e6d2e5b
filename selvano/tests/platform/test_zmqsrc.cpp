// The ZeroMQ video source: receives a gateway's published video, starts a late subscriber at the
// next key frame, never blocks a state change while the publisher is silent or absent, and bounds
// what a publisher can make it hold (messages queued, bytes per message).
#include "platform/zmqsrc.h"
#include "rawpublisher.h"
#include "videopublisher.h"
#include "waituntil.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kTsPacket = 188;
constexpr std::size_t kMiB = 1024 * 1024;

// MPEG-TS null packets: twenty of them are enough for the source to recognise the stream's format.
std::vector<uint8_t> tsNullPackets(int count)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < count; ++i) {
        const uint8_t header[] = {0x47, 0x1f, 0xff, 0x10};
        data.insert(data.end(), header, header + sizeof header);
        data.insert(data.end(), kTsPacket - sizeof header, 0xff);
    }
    return data;
}

// A message of `size` bytes whose first four bytes carry its sequence number.
std::vector<uint8_t> numbered(uint32_t number, std::size_t size)
{
    std::vector<uint8_t> data(size, uint8_t(number));
    std::memcpy(data.data(), &number, sizeof number);
    return data;
}

uint32_t numberOf(GstBuffer *buffer)
{
    uint32_t number = 0;
    gst_buffer_extract(buffer, 0, &number, sizeof number);
    return number;
}

// Whether this process's thread named `name` is blocked in poll(), as the source's streaming
// thread is while it waits for data. Read from /proc, so that a test waits for that state.
bool threadBlockedInPoll(const std::string &name)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream call(entry.path() / "syscall");
        long number = -1;
        call >> number;
#ifdef SYS_poll
        if (number == SYS_poll)
            return true;
#endif
        if (number == SYS_ppoll)
            return true;
    }
    return false;
}

// The largest buffer the kernel gives a TCP socket in one direction ("tcp_rmem" or "tcp_wmem").
std::size_t kernelBufferMax(const char *setting)
{
    std::ifstream file(std::string("/proc/sys/net/ipv4/") + setting);
    std::size_t least = 0, initial = 0, most = 0;
    file >> least >> initial >> most;
    return most > 0 ? most : 64 * kMiB;
}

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

    // The source (named "zsrc": its streaming thread is "zsrc:src") decoding into RGBA pictures.
    GstElement *build(const std::string &endpoint)
    {
        return launch("zmqsrc name=zsrc is-live=true endpoint=" + endpoint +
                      " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false");
    }

    // The source alone: the sink gets exactly the chunks received, and holds at most maxBuffers
    // of them before the source's streaming thread waits for it.
    GstElement *buildRaw(const std::string &endpoint, int maxBuffers = 0)
    {
        return launch("zmqsrc name=zsrc is-live=true endpoint=" + endpoint +
                      " ! appsink name=sink sync=false max-buffers=" + std::to_string(maxBuffers));
    }

    GstElement *launch(const std::string &description)
    {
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

    // The size and sequence number of the next chunk; size 0 when none came in time.
    std::pair<gsize, uint32_t> pullChunk(int timeoutSeconds = 10)
    {
        GstSample *sample = pullSample(timeoutSeconds);
        if (sample == nullptr)
            return {0, 0};
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const std::pair<gsize, uint32_t> chunk{gst_buffer_get_size(buffer), numberOf(buffer)};
        gst_sample_unref(sample);
        return chunk;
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
    ASSERT_TRUE(fakes::waitUntil([&] { return publisher.messagesSent() >= 20; }, 10000));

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
        // The teardown must find the streaming thread waiting for data that will not come.
        ASSERT_TRUE(fakes::waitUntil([] { return threadBlockedInPoll("zsrc:src"); }, 10000));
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

// A message larger than the source accepts (8 MiB) ends the publisher's connection before any of
// it is held, and never reaches the stream; one of exactly 8 MiB passes.
TEST_F(ZmqSrcTest, OversizedMessageIsRefused)
{
    const struct {
        std::size_t size;
        bool delivered;
    } cases[] = {{8 * kMiB, true}, {8 * kMiB + 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        fakes::RawPublisher publisher;
        ASSERT_TRUE(publisher.start());
        ASSERT_NE(buildRaw(publisher.endpoint()), nullptr);
        ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_TRUE(publisher.waitForSubscriptions(1, 10000));

        const std::vector<uint8_t> head = tsNullPackets(20);
        ASSERT_TRUE(publisher.send(head.data(), head.size()));
        EXPECT_EQ(pullChunk().first, head.size());

        const std::vector<uint8_t> big = numbered(1, c.size);
        ASSERT_TRUE(publisher.send(big.data(), big.size()));
        if (c.delivered) {
            EXPECT_EQ(pullChunk(), std::make_pair(gsize(c.size), uint32_t(1)));
            const std::vector<uint8_t> next = numbered(2, kTsPacket);
            ASSERT_TRUE(publisher.send(next.data(), next.size()));
            EXPECT_EQ(pullChunk(), std::make_pair(gsize(kTsPacket), uint32_t(2)));
            EXPECT_EQ(publisher.unsubscriptions(), 0);
        } else {
            // The connection is dropped (the publisher loses its subscriber) and nothing came through.
            ASSERT_TRUE(publisher.waitForUnsubscriptions(1, 10000));
            EXPECT_EQ(pullChunk(0).first, 0u);
        }

        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

// A publisher sending faster than the stream is consumed is held back, not buffered without end:
// with the streaming thread stalled the source queues at most 32 messages, and the rest waits on
// the publisher's side. Nothing is lost or reordered once the stream moves again.
TEST_F(ZmqSrcTest, FloodingPublisherIsHeldBack)
{
    constexpr std::size_t kSize = 256 * 1024;
    constexpr int kQueued = 32;
    // Beyond the queue: the sink's one buffer, the one the stalled thread pushes, one in the
    // receiving socket's decoder, one on the publisher's side, and what the kernel's buffers of
    // the connection can hold at most. A source without its own bound takes in a thousand.
    const int mostAbsorbed = kQueued + 4 + int((kernelBufferMax("tcp_rmem") + kernelBufferMax("tcp_wmem")) / kSize);
    if (mostAbsorbed >= 1000)
        GTEST_SKIP() << "the kernel's socket buffers alone hold more than the source's default queue";
    const int flood = mostAbsorbed + 50;

    fakes::RawPublisher publisher;
    ASSERT_TRUE(publisher.start(fakes::RawPublisher::Flow::Hold, 1));
    ASSERT_NE(buildRaw(publisher.endpoint(), 1), nullptr);
    ASSERT_NE(gst_element_set_state(m_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(publisher.waitForSubscriptions(1, 10000));

    const std::vector<uint8_t> head = tsNullPackets(20);
    ASSERT_TRUE(publisher.send(head.data(), head.size(), 10000));
    // Nothing is pulled: the sink keeps one chunk and the streaming thread stalls on the next.
    int absorbed = 0;
    while (absorbed < flood) {
        const std::vector<uint8_t> message = numbered(uint32_t(absorbed), kSize);
        // A second without room: the source has stopped taking messages in.
        if (!publisher.send(message.data(), message.size(), 1000))
            break;
        ++absorbed;
    }
    EXPECT_LE(absorbed, mostAbsorbed);

    EXPECT_EQ(pullChunk().first, head.size());
    for (int i = 0; i < absorbed; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(pullChunk(), std::make_pair(gsize(kSize), uint32_t(i)));
    }
    EXPECT_TRUE(stopsWithin(std::chrono::seconds(10)));
}

}  // namespace
