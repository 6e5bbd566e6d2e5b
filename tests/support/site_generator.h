// Large sites for the fake event server, in the text format of sample-site.txt: for the import
// benchmark and for trying the program with a big tree. No Qt, no protobuf.
#ifndef SELVANO_TESTS_SUPPORT_SITE_GENERATOR_H
#define SELVANO_TESTS_SUPPORT_SITE_GENERATOR_H

#include <string>

namespace fakes {

struct GeneratedSiteShape {
    int objects = 0;    // objects written (locations, gateways and what is below them)
    int gateways = 0;
    int liveStreams = 0;  // streams whose class name ends in ".live" (any case)
    int sensors = 0;
    int actuators = 0;
};

// A site of about `objects` objects under `gateways` gateways (at least one): a root location,
// one region location per 25 gateways, and under each gateway the same mix of children: of every
// 20 objects, 12 live camera streams (class names in mixed case, urls with the server's escaped
// characters), 4 door sensors with their values, 2 switch actuators with their values and one
// recorded (not live) stream. The user "operator" with the password "operator-secret" signs in.
std::string generateSiteText(int objects, int gateways, GeneratedSiteShape* shape = nullptr);

}  // namespace fakes

#endif  // SELVANO_TESTS_SUPPORT_SITE_GENERATOR_H
