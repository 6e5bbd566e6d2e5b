// Passwords of URLs replaced by "***" before anything is logged.
#include "core/urlredaction.h"

#include <gtest/gtest.h>

TEST(UrlRedaction, OneUrl)
{
    const struct {
        const char *url;
        const char *logged;
    } cases[] = {
        {"rtsp://user:password@cam.example/live/1", "rtsp://user:***@cam.example/live/1"},
        {"rtsp://admin:S3cret@10.0.0.5:554/h264?channel=1", "rtsp://admin:***@10.0.0.5:554/h264?channel=1"},
        {"http://viewer:pw@gw:8080/video", "http://viewer:***@gw:8080/video"},
        {"RTSP://U:P@H/", "RTSP://U:***@H/"},
        {"https://u:p@host", "https://u:***@host"},
        // passwords that are not percent-encoded: everything up to the host is hidden
        {"rtsp://admin:p@ss@cam/x", "rtsp://admin:***@cam/x"},
        {"rtsp://admin:pa/ss@cam/x", "rtsp://admin:***@cam/x"},
        {"rtsp://admin:pa?ss#1@cam/x", "rtsp://admin:***@cam/x"},
        {"rtsp://admin:pass word@cam/x", "rtsp://admin:***@cam/x"},
        {"rtsp://u:p%40ss@cam/", "rtsp://u:***@cam/"},
        {"rtsp://:secret@cam/", "rtsp://:***@cam/"},
        {"rtsp://user:@cam/", "rtsp://user:***@cam/"},
        {"rtsp://u:p@[fe80::1]:554/x", "rtsp://u:***@[fe80::1]:554/x"},
        // nothing to hide
        {"rtsp://user@cam/x", "rtsp://user@cam/x"},
        {"rtsp://cam.local:554/stream?owner=ops@site.org", "rtsp://cam.local:554/stream?owner=ops@site.org"},
        {"rtsp://[fe80::1]:554/x@y", "rtsp://[fe80::1]:554/x@y"},
        {"http://host:8080/path", "http://host:8080/path"},
        {"ref://SERIAL-1", "ref://SERIAL-1"},
        {"/videos/a:b@c.mp4", "/videos/a:b@c.mp4"},
        {"user:password@host", "user:password@host"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redactedUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.logged)) << c.url;
}

TEST(UrlRedaction, UrlsInsideALogMessage)
{
    const struct {
        const char *text;
        const char *logged;
    } cases[] = {
        {"Use rtspsrc: \"rtsp://u:pw@cam/live\"", "Use rtspsrc: \"rtsp://u:***@cam/live\""},
        {"Stream not started: rtsp://u:pw@cam/live is refused", "Stream not started: rtsp://u:***@cam/live is refused"},
        {"a http://a:1@x/ and rtsp://b:2@y/ here", "a http://a:***@x/ and rtsp://b:***@y/ here"},
        {"GET http://a:b@gw/x?next=rtsp://c:d@cam/", "GET http://a:***@gw/x?next=rtsp://c:***@cam/"},
        {"<rtsp://u:pw@cam>", "<rtsp://u:***@cam>"},
        {"write to ops@site.org at 10:30", "write to ops@site.org at 10:30"},
        {"http://gw:8080/streams answered", "http://gw:8080/streams answered"},
        {"no url at all", "no url at all"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redactUrlPasswords(QString::fromUtf8(c.text)), QString::fromUtf8(c.logged)) << c.text;
}
