// The text of a stream's pipeline: exact descriptions per source kind, refused settings, and the
// checks and quoting that keep a setting from adding or changing elements.
#include "video/gst/pipelinedescription.h"

#include <QList>
#include <QString>

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

const char kTail[] = " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! typefind name=tf"
                     " ! appsink emit-signals=false drop=true max-buffers=5 enable-last-sample=false name=sink";
// A gateway's live stream is not paced by its own clock.
const char kLiveTail[] =
    " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! typefind name=tf"
    " ! appsink sync=false emit-signals=false drop=true max-buffers=5 enable-last-sample=false name=sink";

TEST(PipelineDescriptionTest, DescriptionsOfValidSettingsAreExact)
{
    struct Case {
        QString url, protocol, useTcp, host;
        int port;
        QString expected;
    };
    const QList<Case> cases = {
        {"ref://anything/here", "", "", "10.1.2.3", 5555, "zmqsrc is-live=true endpoint=tcp://10.1.2.3:5555"},
        {"ref://", "", "", "gw.example", 1, "zmqsrc is-live=true endpoint=tcp://gw.example:1"},
        {"ref://s", "", "", "[::1]", 65535, "zmqsrc is-live=true endpoint=tcp://[::1]:65535"},
        {"rtsp://cam/live", "", "1", "", 0, "rtspsrc protocols=tcp location=\"rtsp://cam/live\""},
        {"rtsp://cam/live", "", "0", "", 0, "rtspsrc location=\"rtsp://cam/live\""},
        {"rtsp://cam/live", "", "", "", 0, "rtspsrc location=\"rtsp://cam/live\""},
        {"rtsp://u:p@cam:554/a?b=1", "udp", "1", "", 0,
         "rtspsrc protocols=udp location=\"rtsp://u:p@cam:554/a?b=1\""},
        {"rtsp://cam/live", "udp+udp-mcast", "", "", 0,
         "rtspsrc protocols=udp+udp-mcast location=\"rtsp://cam/live\""},
        {"http://gw:8080/video.ts", "", "", "", 0, "urisourcebin uri=\"http://gw:8080/video.ts\""},
        {"/data/cam 1/a!b.ts", "", "", "", 0, "filesrc location=\"/data/cam 1/a!b.ts\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QString error;
        const QString source = PipelineDescription::source(c.url, c.protocol, c.useTcp, c.host, c.port, &error);
        EXPECT_EQ(source, c.expected) << error.toStdString();
        EXPECT_EQ(PipelineDescription::pipeline(source),
                  c.expected + (c.url.startsWith("ref://") ? kLiveTail : kTail));
    }
}

TEST(PipelineDescriptionTest, HostileOrMalformedSettingsAreRefused)
{
    struct Case {
        QString url, protocol, host;
        int port;
    };
    const QList<Case> cases = {
        {"rtsp://cam/x\" ! filesink location=\"/tmp/owned", "", "", 0},
        {"http://gw/a\" ! filesink location=\"/tmp/owned", "", "", 0},
        {"/tmp/a\" ! filesink location=\"/tmp/owned", "", "", 0},
        {"/tmp/a\\", "", "", 0},
        {"/tmp/a\nb", "", "", 0},
        {"rtsp://cam/x y", "", "", 0},
        {"rtsp://", "", "", 0},
        {"http://", "", "", 0},
        {"rtsp://cam/x", "tcp location=/tmp/x ! filesink", "", 0},
        {"ref://s", "", "h ! filesink location=/tmp/owned", 5555},
        {"ref://s", "", "", 5555},
        {"ref://s", "", "10.0.0.1", 70000},
        {"ref://s", "", "10.0.0.1", 0},
        {"", "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " | " + c.protocol.toStdString() + " | " + c.host.toStdString());
        QString error;
        EXPECT_TRUE(PipelineDescription::source(c.url, c.protocol, "", c.host, c.port, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PipelineDescriptionTest, HostsAndTransports)
{
    struct Case {
        QString text;
        bool host, protocol;
    };
    const QList<Case> cases = {
        {"gw", true, true},
        {"10.0.0.1", true, false},
        {"gw-1.site.example", true, false},
        {"[fe80::1]", true, false},
        {"tcp", true, true},
        {"udp+udp-mcast", false, true},
        {"", false, false},
        {"-gw", false, false},
        {"gw.", false, false},
        {"gw x", false, false},
        {"gw;x", false, false},
        {"[::1] x", false, false},
        {"TCP", true, false},
        {"tcp+", false, false},
        {"tcp location=x", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PipelineDescription::isValidHost(c.text), c.host);
        EXPECT_EQ(PipelineDescription::isValidProtocol(c.text), c.protocol);
    }
}

TEST(PipelineDescriptionTest, QuotingAndUnsafeCharacters)
{
    struct Case {
        QString text, quoted;
        bool unsafe;
    };
    const QList<Case> cases = {
        {"", "\"\"", false},
        {"/a b/c!d", "\"/a b/c!d\"", false},
        {"it's", "\"it's\"", false},
        {"a\"b", "\"a\\\"b\"", true},
        {"a\\b", "\"a\\\\b\"", true},
        {"a\tb", "\"a\tb\"", true},
        {QString("a") + QChar(0x7f), QString("\"a") + QChar(0x7f) + "\"", true},
        {QString::fromUtf8("/câmera/ç.ts"), QString::fromUtf8("\"/câmera/ç.ts\""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PipelineDescription::quoted(c.text), c.quoted);
        EXPECT_EQ(PipelineDescription::hasUnsafeCharacter(c.text), c.unsafe);
    }
}

// GStreamer's own parser reads a quoted path back as one value: the pipeline keeps its shape.
TEST(PipelineDescriptionTest, QuotedPathKeepsThePipelineShape)
{
    gst_init(nullptr, nullptr);
    // Characters that mean something to the description's syntax stay part of the path.
    const QString path = "/tmp/a ! filesink location=/tmp/owned name=x 'q'";
    const QString description = PipelineDescription::pipeline(PipelineDescription::source(path, "", "", "", 0));
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(GST_BIN(pipeline)->numchildren, 6);
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "filesrc0");
    ASSERT_NE(src, nullptr);
    gchar *location = nullptr;
    g_object_get(src, "location", &location, nullptr);
    EXPECT_EQ(QString::fromUtf8(location), path);
    g_free(location);
    gst_object_unref(src);
    gst_object_unref(pipeline);
}

}  // namespace
