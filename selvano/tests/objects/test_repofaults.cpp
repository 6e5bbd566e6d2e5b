// The gateways' stream lists against hostile gateways: one gateway's answer naming another's
// streams (or a door sensor), and answers made of thousands of unusable entries.
#include "fakegateway.h"
#include "messagecapture.h"
#include "treeobjects.h"

#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"


#include <gtest/gtest.h>

using fakes::FakeGateway;
using fakes::HttpResponse;

namespace {

using ObjectPtr = std::shared_ptr<Object>;

using treeobjects::emptyRepository;

// Named after its serial.
ObjectPtr object(const QString &id, const QString &idParent, Object::ObjectTypes type, const QString &serial,
                 const QHash<QString, QString> &settings = {})
{
    ObjectPtr obj = treeobjects::makeObject(id, idParent, type, serial, settings);
    obj->setName(serial);
    return obj;
}

ObjectPtr gatewayAt(const QString &id, const QString &serial, const FakeGateway &fake)
{
    return object(id, QString(), Object::TypeGateway, serial,
                  {{"host", fake.host()}, {"port", QString::number(fake.port())}});
}

QStringList warnings(const MessageCapture &capture)
{
    QStringList out;
    const QStringList texts = capture.messages();
    const QList<QtMsgType> types = capture.types();
    for (int i = 0; i < texts.size(); ++i)
        if (types[i] == QtWarningMsg)
            out << texts[i];
    return out;
}

} // namespace

// Gateway A answers for serials that are not its streams. Tree: A (GW1) with streams S1 and DUP
// and door sensor D1; B (GW2) with streams S3 (port 6003) and DUP (the same serial as A's, port
// 6004). Every answer of A also gives its own S1 port 5001, which shows that the answer was read.
TEST(RepoFaults, OneGatewayCannotSteerAnother)
{
    const struct {
        const char *what;
        const char *entry;
        const char *told; // the warning, after "Stream list from <url>: "
    } cases[] = {
        {"another gateway's stream", R"({"serial":"S3","zmq_port":7777})",
         "S3 is not a stream of gateway GW1; its port is not changed"},
        {"its own door sensor", R"({"serial":"D1","zmq_port":7777})",
         "D1 is not a stream of gateway GW1; its port is not changed"},
        {"the other gateway itself", R"({"serial":"GW2","zmq_port":7777})",
         "GW2 is not a stream of gateway GW1; its port is not changed"},
        {"a serial both gateways have", R"({"serial":"DUP","zmq_port":7777})", nullptr},
    };
    FakeGateway a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // B's streams hold their ports already; B's own answer names none of them, so that only A's
    // answer could change them.
    b.setResponse("/streams", HttpResponse::json("[]"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RepoObjects *repo = emptyRepository();
        a.setResponse("/streams", HttpResponse::json(QByteArray("[{\"serial\":\"GW1\",\"streams\":[") + c.entry
                                                     + ",{\"serial\":\"S1\",\"zmq_port\":5001}]}]"));
        const QList<ObjectPtr> tree = {
            gatewayAt("1", "GW1", a), object("2", "1", Object::TypeStream, "S1"),
            object("3", "1", Object::TypeStream, "DUP"), object("4", "1", Object::TypeSensor, "D1"),
            gatewayAt("5", "GW2", b), object("6", "5", Object::TypeStream, "S3"),
            object("7", "5", Object::TypeStream, "DUP"),
        };
        tree[5]->setZmqPort(6003);
        tree[6]->setZmqPort(6004);
        repo->addObjects(tree); // logs the duplicate serial's soft assertions; the answers come later
        MessageCapture capture;
        ASSERT_TRUE(fakes::waitUntil([&] { return tree[1]->zmqPort() == 5001; }, 10000));

        EXPECT_EQ(tree[3]->zmqPort(), 0) << "the door sensor";
        EXPECT_EQ(tree[4]->zmqPort(), 0) << "gateway B";
        EXPECT_EQ(tree[5]->zmqPort(), 6003) << "B's stream keeps B's port";
        EXPECT_EQ(tree[6]->zmqPort(), 6004) << "B's DUP keeps B's port";
        const QStringList told = warnings(capture);
        if (c.told) {
            ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
            EXPECT_TRUE(told[0].endsWith(QString(": ") + c.told)) << told[0].toStdString();
            EXPECT_TRUE(told[1].endsWith(": 1 invalid entries skipped")) << told[1].toStdString();
            EXPECT_EQ(tree[2]->zmqPort(), 0) << "A's DUP was not named";
        } else {
            // A's own stream of that serial takes A's port, whichever object the serial maps to.
            EXPECT_EQ(tree[2]->zmqPort(), 7777);
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        }
    }
}

// 60,000 unusable entries in one answer: a few are told, the rest summarised in one line, and the
// good entry beside them still applies.
TEST(RepoFaults, BurstOfInvalidEntriesIsSummarised)
{
    const struct {
        const char *what;
        QByteArray entry;
        bool wholeGatewayEntry; // the entry stands for a gateway entry, not a stream entry
        const char *toldFirst;
    } cases[] = {
        {"bad ports of its own stream", R"({"serial":"S1","zmq_port":-1})", false,
         "stream S1 has no usable zmq_port (-1); its port is unchanged"},
        {"another gateway's stream", R"({"serial":"S3","zmq_port":7777})", false,
         "S3 is not a stream of gateway GW1; its port is not changed"},
        {"entries without a serial", R"({"zmq_port":7777})", false, "a stream entry without a serial is skipped"},
        {"gateway entries without streams", R"({"serial":"GW1"})", true, "an entry without \"streams\" is skipped"},
    };
    constexpr int kBad = 60000;
    FakeGateway a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    b.setResponse("/streams", HttpResponse::json("[]"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RepoObjects *repo = emptyRepository();
        QByteArray bad = c.entry;
        for (int i = 1; i < kBad; ++i)
            bad += ',' + c.entry;
        const QByteArray good = R"({"serial":"S2","zmq_port":5002})";
        a.setResponse("/streams", HttpResponse::json(c.wholeGatewayEntry
                                                         ? "[" + bad + ",{\"streams\":[" + good + "]}]"
                                                         : "[{\"streams\":[" + bad + "," + good + "]}]"));
        const QList<ObjectPtr> tree = {
            gatewayAt("1", "GW1", a), object("2", "1", Object::TypeStream, "S1"),
            object("3", "1", Object::TypeStream, "S2"), gatewayAt("4", "GW2", b),
            object("5", "4", Object::TypeStream, "S3"),
        };
        repo->addObjects(tree);
        MessageCapture capture;
        ASSERT_TRUE(fakes::waitUntil([&] { return tree[2]->zmqPort() == 5002; }, 20000))
            << capture.messages().mid(0, 20).join('\n').toStdString();

        // The first three unusable entries are told one by one, then one line sums them all up.
        constexpr int kTold = 3;
        const QStringList told = warnings(capture);
        ASSERT_FALSE(told.isEmpty()) << "nothing was told";
        ASSERT_LE(told.size(), kTold + 3) << told.mid(0, 20).join('\n').toStdString();
        EXPECT_EQ(told.filter(c.toldFirst).size(), kTold);
        EXPECT_EQ(told.filter("ASSERTION FAILED").size(), told.size() - kTold - 1)
            << "soft assertions for the first entry only";
        EXPECT_TRUE(told.last().endsWith(": 60000 invalid entries skipped")) << told.last().toStdString();
        EXPECT_EQ(tree[1]->zmqPort(), 0);
        EXPECT_EQ(tree[4]->zmqPort(), 0);
    }
}
