// The fake gateway's live video, several streams at once (one a fisheye picture made by ffmpeg),
// each decoded through the program's ZeroMQ source element.
#include "videostreams.h"

#include "platform/zmqsrc.h"

#include <QDir>
#include <QImage>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One decoded RGBA picture of the stream at the endpoint, or a null image when none came in time.
QImage firstPicture(const std::string &endpoint, int timeoutSeconds)
{
    const std::string description = "zmqsrc is-live=true endpoint=" + endpoint +
                                    " ! decodebin3 ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return QImage();
    }
    QImage picture;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GstClockTime(timeoutSeconds) * GST_SECOND);
        if (sample != nullptr) {
            GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int width = 0, height = 0;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                picture = QImage(map.data, width, height, width * 4, QImage::Format_RGBA8888).copy();
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        gst_object_unref(sink);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return picture;
}

int brightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

}  // namespace

TEST(VideoStreams, SeveralStreamsAtOnceOneOfThemFisheye)
{
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(selvanoRegisterZmqSrc());

    fakes::VideoStreams streams;
    fakes::VideoPublisher::Options plain{160, 120, 25, 10};
    fakes::VideoPublisher::Options bars{160, 120, 25, 10, "smpte"};
    fakes::VideoPublisher::Options fisheye{320, 240, 25, 10, "ball", true};
    ASSERT_TRUE(streams.add("CAM-1", plain));
    ASSERT_TRUE(streams.add("CAM-2", bars));
    ASSERT_TRUE(streams.add("FISH", fisheye));
    EXPECT_FALSE(streams.add("CAM-1", plain));  // serials are unique

    const auto ports = streams.ports();
    ASSERT_EQ(ports.size(), 3u);
    std::map<int, std::string> byPort;
    for (const auto &p : ports) {
        EXPECT_GT(p.second, 0) << p.first;
        byPort[p.second] = p.first;
    }
    EXPECT_EQ(byPort.size(), 3u);  // a port per stream

    const QImage one = firstPicture(streams.stream("CAM-1")->endpoint(), 20);
    const QImage two = firstPicture(streams.stream("CAM-2")->endpoint(), 20);
    const QImage fish = firstPicture(streams.stream("FISH")->endpoint(), 20);
    ASSERT_EQ(one.size(), QSize(160, 120));
    ASSERT_EQ(two.size(), QSize(160, 120));
    ASSERT_EQ(fish.size(), QSize(320, 240));
    const QString dir = QStringLiteral(SELVANO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    fish.save(dir + QStringLiteral("/fake-gateway-fisheye.png"));

    // The fisheye circle is as high as the picture and centred: black in the corners, the scene
    // (a grid on white) around the centre, its red top above and its blue bottom below.
    for (const QPoint &corner : {QPoint(3, 3), QPoint(316, 3), QPoint(3, 236), QPoint(316, 236)})
        EXPECT_LT(brightness(fish.pixel(corner)), 60) << corner.x() << "," << corner.y();
    int centre = 0;
    for (int y = 100; y < 140; ++y)
        for (int x = 140; x < 180; ++x)
            centre += brightness(fish.pixel(x, y));
    EXPECT_GT(centre / (40 * 40), 500);
    const QRgb top = fish.pixel(150, 50), bottom = fish.pixel(150, 188);
    EXPECT_GT(qRed(top), 150);
    EXPECT_LT(qBlue(top), 100);
    EXPECT_GT(qBlue(bottom), 150);
    EXPECT_LT(qRed(bottom), 100);

    // A stopped stream closes its port; started again it has a new one.
    ASSERT_TRUE(streams.stop("CAM-2"));
    EXPECT_EQ(streams.ports()[1].second, 0);
    ASSERT_TRUE(streams.restart("CAM-2"));
    EXPECT_GT(streams.ports()[1].second, 0);
    EXPECT_EQ(firstPicture(streams.stream("CAM-2")->endpoint(), 20).size(), QSize(160, 120));
    EXPECT_FALSE(streams.pause("NOPE"));
}
