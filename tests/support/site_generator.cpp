/*
 * Builds a site description as text, one record per line. It writes a user, a root location with
 * id 1 and one region per 25 gateways. Then comes each gateway with its host and port settings,
 * followed by its children, whose kinds come from cycling through kPattern. Ids are handed out in
 * order from 100, and the optional shape receives the counts written.
 */
#include "site_generator.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fakes {

namespace {

// The children of a gateway repeat this pattern (20 places: the gateway itself takes the first).
enum class Child { Live, Sensor, Actuator, Recorded };
// Of the 19 entries, 12 are Live, 4 Sensor, 2 Actuator and 1 Recorded; child c takes entry c % 19.
constexpr Child kPattern[19] = {Child::Live,   Child::Live,     Child::Sensor,   Child::Live,     Child::Live,
                                Child::Actuator, Child::Live,   Child::Live,     Child::Sensor,   Child::Live,
                                Child::Live,   Child::Recorded, Child::Sensor,   Child::Live,     Child::Live,
                                Child::Actuator, Child::Live,   Child::Sensor,   Child::Live};
const char* const kLiveClasses[] = {"camera.live", "Camera.Live", "ptz.LIVE", "dome.Live"};

// Formats up to two integers into a 160-byte buffer, and snprintf cuts longer output at 159
// characters.
std::string format(const char* pattern, long long a, long long b = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

}  // namespace

std::string generateSiteText(int objects, int gateways, GeneratedSiteShape* shape)
{
    gateways = std::max(1, gateways);
    // Each gateway gets the same share, rounded down. 1000 objects over 10 gateways gives 100
    // places: the gateway and 99 children. Objects lost to the rounding are not written.
    const int perGateway = std::max(1, objects / gateways);  // the gateway and its children
    // Rounds up, so 25 gateways need one region and 26 need two.
    const int regions = (gateways + 24) / 25;
    GeneratedSiteShape counts;

    std::string text;
    text.reserve(size_t(objects) * 120);
    text += "# Generated: " + std::to_string(objects) + " objects under " + std::to_string(gateways) + " gateways.\n";
    text += "user       2 operator operator-secret\n";
    text += "location   1 0 site.location Generated site\n";
    ++counts.objects;
    long long nextId = 100;
    std::vector<long long> regionIds;
    for (int r = 0; r < regions; ++r) {
        regionIds.push_back(nextId);
        text += format("location   %lld 1 site.region Region %lld\n", nextId, r + 1);
        ++nextId;
        ++counts.objects;
    }
    for (int g = 0; g < gateways; ++g) {
        const long long gw = nextId++;
        // Gateways 0 to 24 go under the first region, 25 to 49 under the second, and so on.
        text += format("gateway    %lld %lld gateway.nvr ", gw, regionIds[size_t(g / 25)]);
        text += format("GW-%05lld Gateway %lld\n", g + 1, g + 1);
        text += format("setting    %lld host 127.0.0.1\nsetting    %lld port 9\n", gw, gw);
        ++counts.objects;
        ++counts.gateways;
        int cameras = 0;
        // A perGateway of 1 writes the gateway with no children.
        for (int c = 0; c + 1 < perGateway; ++c) {
            const long long id = nextId++;
            const std::string serialSuffix = format("%05lld-%03lld", g + 1, c + 1);
            switch (kPattern[c % 19]) {
            case Child::Live:
                ++cameras;
                // Class names cycle through four spellings by c % 4, apart from the pattern.
                // cameras numbers only the live streams, from 1.
                text += format("stream     %lld %lld ", id, gw) + kLiveClasses[c % 4] + " CAM-" + serialSuffix +
                        format(" Cam %lld of gateway %lld\n", cameras, g + 1);
                // The profile in the url cycles 0, 1, 2 by c % 3.
                text += format("setting    %lld url ", id) + "rtsp://127.0.0.1:8554/cam?profile{EQ}" +
                        std::to_string(c % 3) + "{CLN}user{EQ}viewer\n";
                ++counts.liveStreams;
                break;
            case Child::Sensor:
                text += format("sensor     %lld %lld door.sensor DS-", id, gw) + serialSuffix +
                        format(" Door %lld of gateway %lld\n", c + 1, g + 1);
                text += format("value      %lld bool false\n", id);
                ++counts.sensors;
                break;
            case Child::Actuator:
                text += format("actuator   %lld %lld switch.actuator SW-", id, gw) + serialSuffix +
                        format(" Switch %lld of gateway %lld\n", c + 1, g + 1);
                text += format("value      %lld bool true\n", id);
                ++counts.actuators;
                break;
            case Child::Recorded:
                text += format("stream     %lld %lld camera.recorded REC-", id, gw) + serialSuffix +
                        format(" Archive of gateway %lld\n", g + 1);
                // Recorded streams add to objects only, not to liveStreams.
                break;
            }
            ++counts.objects;
        }
    }
    // Counts are written only when a shape is given; the text is returned either way.
    if (shape != nullptr)
        *shape = counts;
    return text;
}

}  // namespace fakes
