// Stream urls the pipeline does not play, and refusals that would name a password.
#include "video/gst/pipelinedescription.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

// A scheme the pipeline has no source for used to go to filesrc as a path, fail, and restart every
// few seconds for ever: it is refused and named instead.
TEST(DescriptionFaults, UnsupportedSchemesAreRefusedByName)
{
    struct Case {
        QString url, scheme;
    };
    const QList<Case> cases = {
        {"https://gw/video.ts", "https"},
        {"rtsps://cam/live", "rtsps"},
        {"HTTP://gw/video.ts", "HTTP"},
        {"RTSP://cam/live", "RTSP"},
        {"Ref://S1", "Ref"},
        {"file:///videos/a.ts", "file"},
        {"udp://0.0.0.0:5000", "udp"},
        {"srt+x.y-z://cam", "srt+x.y-z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QString error;
        EXPECT_TRUE(PipelineDescription::source(c.url, "", "", "10.0.0.1", 5555, &error).isEmpty());
        EXPECT_EQ(error, "The stream's url scheme \"" + c.scheme
                             + "\" is unsupported (ref://, rtsp://, http:// or a file path): " + c.url);
    }
}

TEST(DescriptionFaults, PathsStillPlayAsFiles)
{
    for (const QString path : {"/videos/a.ts", "videos/a.ts", "/data/rtsp://odd/name.ts", "cam:1.ts", "./https.ts",
                               "1http://x"}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_EQ(PipelineDescription::source(path, "", "", "", 0, &error), "filesrc location=\"" + path + "\"")
            << error.toStdString();
    }
}

// A refused url is told without its password.
TEST(DescriptionFaults, RefusalsHideThePassword)
{
    const struct {
        const char *url;
        const char *told;
    } cases[] = {
        {"rtsps://operator:S3cret@cam/live", "rtsps://operator:***@cam/live"},
        {"ftp://operator:S3cret@gw/a.ts", "ftp://operator:***@gw/a.ts"},
        {"rtsp://operator:S3cret@cam/x y", "rtsp://operator:***@cam/x y"},
        {"http://operator:S3cret@/x", "http://operator:***@/x"},
        {"http://operator:S3cret@gw/a\" ! filesink location=\"/tmp/owned", "http://operator:***@gw/a\" ! filesink"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        EXPECT_TRUE(PipelineDescription::source(c.url, "", "", "", 0, &error).isEmpty());
        EXPECT_FALSE(error.contains("S3cret")) << error.toStdString();
        EXPECT_TRUE(error.contains(c.told)) << error.toStdString();
    }
}
