/*
 * Runs a fake site on the loopback interface. buildSite lays out three gateways, each with
 * cameras, doors and a switch, from fixed tables. start then brings up each gateway's video
 * publishers and HTTP fake, then the door service, then the event server, and stops at the first
 * step that fails, giving the reason. siteText writes the layout, including HTTP ports that exist
 * only after the gateways start, in the event server's text format, so the event server must come
 * up last. After start, two timers keep the site alive: lifeTick publishes sale lines and door
 * events, and answerCommands reads what the event server has sent and answers door commands. Every
 * recorded span serves one clip, which ffmpeg makes once and a cache file keeps.
 */
#include "demosite.h"

#include "fake_es_server.h"
#include "videostreams.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTextStream>

#include <sstream>

namespace fakes {

namespace {

// What the tills sell: live lines and the recorded receipts that the search finds.
const char *const kSales[] = {"2x COFFEE 5,00",       "1x SANDWICH 6,50",  "1x WATER 1,80", "3x CROISSANT 4,20",
                              "PARKING TICKET 3,00",  "1x NEWSPAPER 2,10", "TOTAL 11,50",   "CARD PAYMENT 11,50",
                              "REFUND 1x WATER 1,80", "TOTAL 8,40"};
// The number of entries in kSales (10). It is the modulus that cycles both saleAt and lifeTick
// through the sale lines.
constexpr int kSaleCount = int(sizeof kSales / sizeof kSales[0]);
constexpr int kRecordedDays = 3;        // today and the two days before
constexpr int kReceiptEveryMin = 23;    // a receipt this often at each till, day and night
// The /day handler treats both bounds as inclusive, so minutes 180 through 209 (30 chunks) are
// missing from every recorded day.
constexpr int kGapFromMin = 3 * 60;     // the gateways restarted: no recording from 03:00 to 03:29
constexpr int kGapToMin = 3 * 60 + 29;

QString randomPassword()
{
    // bounded(sizeof alphabet - 1) leaves out the array's terminating NUL, so only listed
    // characters are drawn. The system generator gives each run a different password.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < 16; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return text;
}

// Whether a till (0 to 6) prints a receipt in this minute of the day: every kReceiptEveryMin
// minutes, each till on its own offset, so that any day has receipts from its first minutes on.
bool isReceiptMinute(int minute, int till)
{
    // With kReceiptEveryMin = 23, till 3 prints at minutes 3, 26, 49 and so on. Till offsets come
    // from camera id % 7, so they are always 0 to 6 and always below 23, which means every till
    // prints.
    return minute % kReceiptEveryMin == till;
}

QString saleAt(int minute, int till)
{
    // The line moves one entry forward per receipt period and is shifted by the till's offset. For
    // minute 49 at till 3: 49 / 23 = 2, and (2 + 3) % 10 = 5, which gives "1x NEWSPAPER 2,10".
    return QString::fromLatin1(kSales[(minute / kReceiptEveryMin + till) % kSaleCount]);
}

}  // namespace

DemoSite::DemoSite(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_password(randomPassword())
{
    buildSite();
    const QDate today = QDate::currentDate();
    // i counts down from 2 to 0, so the list holds today-2, today-1 and today, with today last.
    for (int i = kRecordedDays - 1; i >= 0; --i)
        m_recordedDays.append(today.addDays(-i));
    // lifeTick's arithmetic assumes 2.5 s per tick: 12 ticks make the 30 s door cycle and 30 ticks
    // make the 75 s request cycle.
    m_lifeTimer.setInterval(2500);
    connect(&m_lifeTimer, &QTimer::timeout, this, &DemoSite::lifeTick);
    // Door commands are found by polling the event server's sent log every 200 ms; nothing signals
    // their arrival.
    m_commandTimer.setInterval(200);
    connect(&m_commandTimer, &QTimer::timeout, this, &DemoSite::answerCommands);
}

DemoSite::~DemoSite()
{
    stop();
}

// Ids are handed out in blocks of 100 per gateway. The gateway takes the block's base, and its
// four cameras, two door sensors and its switch take the next ids in that order. For GW-NORTH at
// 100, the cameras are 101–104, the door sensors 105–106 and the switch 107; GW-SOUTH starts at
// 200.
void DemoSite::buildSite()
{
    struct CameraText {
        const char *serial, *name, *pattern;
        bool till;
    };
    struct GatewayText {
        const char *serial, *name;
        // The id of the location the gateway sits in, as written on its "gateway" line in siteText
        // (2, 3 or 4).
        std::uint64_t location;
        CameraText cameras[4];
        const char *doors[2];
        const char *switchName;
    };
    static const GatewayText kGateways[] = {
        {"GW-NORTH",
         "North building",
         2,
         {{"CAM-N1", "Entrance", "ball", false},
          {"CAM-N2", "Lobby fisheye", "fisheye", false},
          {"CAM-N3", "Reception till", "smpte", true},
          {"CAM-N4", "Corridor", "pinwheel", false}},
         {"Front door", "Staff door"},
         "Front door lock"},
        {"GW-SOUTH",
         "Warehouse",
         3,
         {{"CAM-S1", "Loading bay", "spokes", false},
          {"CAM-S2", "Dock 1", "circular", false},
          {"CAM-S3", "Dock 2", "checkers-8", false},
          {"CAM-S4", "Shop till", "colors", true}},
         {"Dock gate", "Fire exit"},
         "Yard lights"},
        {"GW-GATE",
         "Gate house",
         4,
         {{"CAM-G1", "Barrier", "smpte75", false},
          {"CAM-G2", "Car park", "gamut", false},
          {"CAM-G3", "Perimeter east", "bar", false},
          {"CAM-G4", "Parking till", "ball", true}},
         {"Barrier gate", "Pedestrian gate"},
         "Barrier arm"},
    };
    std::uint64_t gatewayId = 100;
    for (const GatewayText &text : kGateways) {
        auto gw = std::make_unique<Gateway>();
        gw->id = gatewayId;
        gw->location = text.location;
        gw->serial = QString::fromLatin1(text.serial);
        gw->name = QString::fromLatin1(text.name);
        std::uint64_t next = gatewayId + 1;
        for (const CameraText &c : text.cameras)
            gw->cameras.append({next++, QString::fromLatin1(c.serial), QString::fromLatin1(c.name),
                                QString::fromLatin1(c.pattern), c.till});
        // Door ids start again at 1 on every gateway, so only the gateway serial together with
        // doorId names one door. The sensor id also forms the door's serial, for example DS-105.
        int doorId = 1;
        for (const char *door : text.doors) {
            gw->doors.append({next, doorId, QStringLiteral("DS-%1").arg(next), QString::fromLatin1(door)});
            ++next;
            ++doorId;
        }
        // The switch takes the last id of the block; its actuator serial later becomes SW-<id>.
        gw->switches.append({next++, QString::fromLatin1(text.switchName)});
        m_gateways.push_back(std::move(gw));
        gatewayId += 100;
    }
}

// Writes one record per line in this order: the demo user, the location records, then per gateway
// its host and port settings, camera streams, door sensors and switch actuators with their first
// values, and finally the door event classes.
QString DemoSite::siteText() const
{
    QString text;
    QTextStream out(&text);
    out << "user 2 " << user() << ' ' << m_password << '\n';
    out << "location 1 0 site.location Demo site\n";
    out << "location 2 1 site.location Offices\n";
    out << "location 3 1 site.location Logistics\n";
    out << "location 4 1 site.location Perimeter\n";
    for (const auto &gw : m_gateways) {
        out << "gateway " << gw->id << ' ' << gw->location << " gateway.nvr " << gw->serial << ' ' << gw->name << '\n';
        out << "setting " << gw->id << " host 127.0.0.1\n";
        // The port and dataPort values come from the running FakeGateway, so both are 0 if this is
        // called before start.
        out << "setting " << gw->id << " port " << (gw->http ? gw->http->port() : 0) << '\n';
        out << "setting " << gw->id << " dataPort " << (gw->http ? gw->http->dataPort() : 0) << '\n';
        for (const Camera &c : gw->cameras) {
            out << "stream " << c.id << ' ' << gw->id << " camera.live " << c.serial << ' ' << c.name << '\n';
            out << "setting " << c.id << " url ref://" << c.serial << '\n';
            // Only the fisheye camera gets lens settings. With the default 640x480, this gives
            // radius 240 and centre (320, 240).
            if (c.pattern == QLatin1String("fisheye")) {
                // The lens circle: 180 degrees, centred, as high as the picture.
                out << "setting " << c.id << " radius " << m_options.fisheyeHeight / 2 << '\n';
                out << "setting " << c.id << " centerx " << m_options.fisheyeWidth / 2 << '\n';
                out << "setting " << c.id << " centery " << m_options.fisheyeHeight / 2 << '\n';
                out << "setting " << c.id << " fov 180\n";
            }
        }
        for (const Door &d : gw->doors) {
            out << "sensor " << d.sensorId << ' ' << gw->id << " door.sensor " << d.serial << ' ' << d.name << '\n';
            // Doors start with their sensor false, which is the value lifeTick writes when a door
            // closes. Switches start true.
            out << "value " << d.sensorId << " bool false\n";
        }
        for (const auto &s : gw->switches) {
            out << "actuator " << s.first << ' ' << gw->id << " switch.actuator SW-" << s.first << ' ' << s.second
                << '\n';
            out << "value " << s.first << " bool true\n";
        }
    }
    // The request_open class declares id and gateway fields, the same names pushDoorEvent fills in
    // and answerCommands reads back.
    out << "eventclass dev.resp.request_open Door open request\n";
    out << "eventfield dev.resp.request_open id int Door\n";
    out << "eventfield dev.resp.request_open gateway string Gateway\n";
    out << "eventclass dev.resp.opened Door opened\n";
    out << "eventclass dev.resp.closed Door closed\n";
    out.flush();
    return text;
}

// The cache file is reused whenever it opens and is non-empty, whatever arguments made it.
// Otherwise ffmpeg writes a ".part.ts" file, and only after reading it back non-empty is it
// renamed to the cache name. A failed or killed run therefore never leaves a partial clip under
// the final name.
bool DemoSite::makeClip(QString *error)
{
    // Ten seconds of a counting test picture: the video of every recorded span.
    const QString dir = m_options.cacheDir;
    const QString path = QDir(dir).filePath(QStringLiteral("recording-640x360-10s-v1.ts"));
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly)) {
        m_clip = cached.readAll();
        // An empty cache file counts as missing, and the clip is generated again.
        if (!m_clip.isEmpty())
            return true;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make the cache folder %1").arg(dir);
        return false;
    }
    const QString partial = path + QStringLiteral(".part.ts");
    QProcess ffmpeg;
    // The clip is ffmpeg's test source at 640x360 and 25 fps for 10 s, encoded as H.264 with a
    // keyframe every 25 frames (one per second) into MPEG-TS. -nostdin stops ffmpeg from waiting
    // on the terminal.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "10",
                  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-f", "mpegts", partial});
    if (!ffmpeg.waitForStarted(10000)) {
        *error = QStringLiteral("ffmpeg did not start: %1").arg(ffmpeg.errorString());
        return false;
    }
    // ffmpeg gets 10 s to start and 120 s to finish. On a timeout it is killed and given up to 5 s
    // to exit before its stderr goes into the error text.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        *error = QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(ffmpeg.readAllStandardError()));
        QFile::remove(partial);
        return false;
    }
    QFile made(partial);
    if (made.open(QIODevice::ReadOnly))
        m_clip = made.readAll();
    made.close();
    if (m_clip.isEmpty()) {
        *error = QStringLiteral("ffmpeg wrote no clip");
        return false;
    }
    // QFile::rename does not overwrite an existing file, so any old cache file is removed first.
    // The clip is already in memory, so a failed rename affects only the next run.
    QFile::remove(path);
    QFile::rename(partial, path);
    return true;
}

// On failure it returns at once and leaves running whatever had already started; stop, which the
// destructor also calls, shuts those down.
bool DemoSite::start(QString *error)
{
    if (!makeClip(error))
        return false;
    for (auto &gw : m_gateways) {
        gw->video = std::make_unique<VideoStreams>();
        for (const Camera &c : gw->cameras) {
            VideoPublisher::Options o;
            o.framerate = m_options.framerate;
            // The keyframe interval equals the framerate, so every camera sends one keyframe per
            // second.
            o.keyFrameInterval = m_options.framerate;
            if (c.pattern == QLatin1String("fisheye")) {
                o.fisheye = true;
                o.width = m_options.fisheyeWidth;
                o.height = m_options.fisheyeHeight;
            } else {
                o.width = m_options.width;
                o.height = m_options.height;
                o.pattern = c.pattern.toStdString();
            }
            if (!gw->video->add(c.serial.toStdString(), o)) {
                *error = QStringLiteral("cannot start the camera %1").arg(c.serial);
                return false;
            }
        }
        // The HTTP fake is created after the video publishers because serveGateway lists their
        // ports.
        gw->http = std::make_unique<FakeGateway>();
        if (!gw->http->start()) {
            *error = QStringLiteral("cannot start the gateway %1").arg(gw->serial);
            return false;
        }
        // serveGateway needs both this gateway's video ports and its running HTTP server, so it
        // runs only after both exist.
        serveGateway(*gw);
    }

    // The door service gets every door of every gateway, each tagged with its gateway serial,
    // because door ids repeat across gateways.
    QVector<FakeDoor> doors;
    for (const auto &gw : m_gateways)
        for (const Door &d : gw->doors)
            doors.append({d.doorId, d.name, gw->serial});
    m_doors.setDoors(doors);
    if (!m_doors.start()) {
        *error = QStringLiteral("cannot start the door service");
        return false;
    }
    if (!startEventServer()) {
        *error = QStringLiteral("cannot start the event server");
        return false;
    }
    // The command timer always runs; the life timer runs only when Options.life is set.
    m_commandTimer.start();
    if (m_options.life)
        m_lifeTimer.start();
    return true;
}

void DemoSite::stop()
{
    // The timers stop first so that no tick touches a server while it is being torn down. Gateways
    // that were never started are skipped through the null checks.
    m_lifeTimer.stop();
    m_commandTimer.stop();
    m_es.reset();
    for (auto &gw : m_gateways) {
        if (gw->video)
            gw->video->stopAll();
        if (gw->http)
            gw->http->stop();
    }
    m_doors.http().stop();
}

void DemoSite::serveGateway(Gateway &gw)
{
    // The stream list pairs each camera serial with the port VideoStreams gave it.
    QVector<GatewayStream> list;
    for (const auto &p : gw.video->ports())
        list.append({QString::fromStdString(p.first), p.second});
    gw.http->setStreams(list, gw.serial);
    // Every gateway serves the same recordings index and the same clip for all spans.
    gw.http->setRecordings(recordingsIndex(), {}, m_clip);

    // One chunk a minute, all day (today up to now), but for the gap; the tills' minutes with a
    // receipt carry point-of-sale text.
    QHash<QString, int> tills;
    for (const Camera &c : gw.cameras)
        if (c.till)
            tills.insert(c.serial, int(c.id % 7));
    // The handler captures its own copies of the days and tills and does not read the members.
    const QVector<QDate> days = m_recordedDays;
    gw.http->setHandler(QStringLiteral("/day"), [tills, days](const HttpRequest &request) {
        const QDate day(request.queryItem(QStringLiteral("year")).toInt(),
                        request.queryItem(QStringLiteral("month")).toInt(),
                        request.queryItem(QStringLiteral("day")).toInt());
        // A missing year, month or day parses as 0, which makes the date invalid and gets a 400
        // answer.
        if (!day.isValid())
            return HttpResponse::error(400, "bad day");
        QVector<RecordedChunk> chunks;
        // A date outside the recorded days gets an empty chunk list, not an error.
        if (days.contains(day)) {
            const QTime now = QTime::currentTime();
            // For today, the list runs up to the current minute: at 10:15, last is 615. Earlier
            // days run to 1439.
            const int last = day == QDate::currentDate() ? now.hour() * 60 + now.minute() : 1439;
            const QString stream = request.queryItem(QStringLiteral("stream"));
            const bool isTill = tills.contains(stream);
            for (int m = 0; m <= last; ++m) {
                if (m >= kGapFromMin && m <= kGapToMin)
                    continue;
                // The second field is false only for the last minute listed. The third is true
                // only on a till's stream at that till's receipt minutes.
                chunks.append({m, m < last, isTill && isReceiptMinute(m, tills.value(stream))});
            }
        }
        return HttpResponse::json(FakeGateway::dayJson(day, chunks));
    });
    // Each Gateway sits in its own unique_ptr, so the captured pointer stays valid for the
    // gateway's lifetime.
    Gateway *self = &gw;
    gw.http->setHandler(QStringLiteral("/search"),
                        [this, self](const HttpRequest &request) { return HttpResponse::json(searchAnswer(*self, request)); });
}

// Groups the recorded days by year and then by month. Three days that cross a month end give one
// year key with two month keys: the first month holds one day, the second holds two.
QByteArray DemoSite::recordingsIndex() const
{
    // {"YYYY": {"M": [days]}}
    QJsonObject years;
    for (const QDate &d : m_recordedDays) {
        const QString y = QString::number(d.year());
        const QString m = QString::number(d.month());
        // QJsonObject and QJsonArray values are copies, so the changed list and month object must
        // be inserted back, as the next lines do.
        QJsonObject months = years.value(y).toObject();
        QJsonArray list = months.value(m).toArray();
        list.append(d.day());
        months.insert(m, list);
        years.insert(y, months);
    }
    return QJsonDocument(years).toJson(QJsonDocument::Compact);
}

// Matches are computed on each request, not stored. For each till camera, limited to the named
// stream if one is given, it walks every receipt minute of every recorded day. It keeps a minute
// when its start second lies within [min_from, min_to] and its sale line contains value, ignoring
// case.
QByteArray DemoSite::searchAnswer(const Gateway &gw, const HttpRequest &request) const
{
    // Times are local dates and times as seconds since 1970 (the gateways' convention).
    const qint64 from = request.queryItem(QStringLiteral("min_from")).toLongLong();
    const qint64 to = request.queryItem(QStringLiteral("min_to")).toLongLong();
    const QString value = request.queryItem(QStringLiteral("value")).trimmed();
    const QString onlyStream = request.queryItem(QStringLiteral("stream"));
    QJsonArray hits;
    for (const Camera &c : gw.cameras) {
        // Cameras without a till never produce hits. An empty stream parameter means every till
        // camera on this gateway.
        if (!c.till || (!onlyStream.isEmpty() && onlyStream != c.serial))
            continue;
        const int till = int(c.id % 7);
        for (const QDate &day : m_recordedDays) {
            for (int m = 0; m < 24 * 60; ++m) {
                if (!isReceiptMinute(m, till))
                    continue;
                const QDateTime start(day, QTime(m / 60, m % 60), Qt::LocalTime);
                // Minutes only increase, so after the first future minute the rest of that day is
                // in the future as well. This can only happen today.
                if (start > QDateTime::currentDateTime())
                    break;
                const qint64 secs = start.toSecsSinceEpoch();
                const QString text = saleAt(m, till);
                // A missing min_to parses as 0 and so excludes every minute. An empty value is
                // contained in every line, so it matches all of them.
                if (secs < from || secs > to || !text.contains(value, Qt::CaseInsensitive))
                    continue;
                const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
                // Each hit carries the gateway's address and ports, so a client can fetch that
                // minute's video. finished_at is 60 s after created_at, and created_min is the
                // start second divided by 60.
                hits.append(QJsonObject{{"gw_address", gw.http->host()},
                                        {"gw_port", gw.http->port()},
                                        {"gw_dataport", gw.http->dataPort()},
                                        {"strm_serial", c.serial},
                                        {"strm_name", c.name},
                                        {"created_at", start.toString(format)},
                                        {"finished_at", start.addSecs(60).toString(format)},
                                        {"created_min", qint64(secs / 60)},
                                        {"completed", true},
                                        {"pos_text", text}});
            }
        }
    }
    return QJsonDocument(hits).toJson(QJsonDocument::Compact);
}

QString DemoSite::readyLine() const
{
    return QStringLiteral("demo-site ready es=127.0.0.1:%1 doors=%2 user=%3 password=%4")
        .arg(m_esPort)
        .arg(m_doors.baseUrl().toString(), user(), m_password);
}

void DemoSite::stopEventServer()
{
    m_es.reset();
}

// Does nothing if a server is already running. Each start parses siteText again and binds
// m_esPort: on the first start that is 0, so the system picks a port, and later starts ask for the
// same port again.
bool DemoSite::startEventServer()
{
    if (m_es)
        return true;
    try {
        std::istringstream in(siteText().toStdString());
        m_es = std::make_unique<FakeEsServer>(Site::parse(in), std::uint16_t(m_esPort));
        m_esPort = m_es->port();
        // m_commandsSeen indexes the sent list of the server being replaced, so it has to start
        // again from 0.
        m_commandsSeen = 0;
        return true;
    } catch (const std::exception &e) {
        qWarning("demo-site: event server: %s", e.what());
        return false;
    }
}

// Returns the first gateway whose serial or name matches, ignoring case. The pointer is non-const
// even from a const method because the gateways are owned through unique_ptr.
DemoSite::Gateway *DemoSite::gateway(const QString &serialOrName) const
{
    for (const auto &gw : m_gateways)
        if (gw->serial.compare(serialOrName, Qt::CaseInsensitive) == 0 ||
            gw->name.compare(serialOrName, Qt::CaseInsensitive) == 0)
            return gw.get();
    return nullptr;
}

bool DemoSite::hasGateway(const QString &serialOrName) const
{
    return gateway(serialOrName) != nullptr;
}

QString DemoSite::gatewayList() const
{
    QStringList names;
    for (const auto &gw : m_gateways) names << QStringLiteral("%1 (%2)").arg(gw->serial, gw->name);
    return names.join(QStringLiteral(", "));
}

bool DemoSite::setGatewaySilent(const QString &name, bool silent)
{
    Gateway *gw = gateway(name);
    // Fails for an unknown gateway or one whose video was never started.
    if (!gw || !gw->video)
        return false;
    for (const Camera &c : gw->cameras)
        silent ? gw->video->pause(c.serial.toStdString()) : gw->video->resume(c.serial.toStdString());
    return true;
}

bool DemoSite::setGatewaySlow(const QString &name, bool slow)
{
    Gateway *gw = gateway(name);
    if (!gw || !gw->http)
        return false;
    // Leaving slow mode puts back a plain response that serves the whole clip at once.
    if (!slow) {
        gw->http->setResponse(QStringLiteral("/chunks"), HttpResponse::text(m_clip, "video/mp2t"));
        return true;
    }
    gw->http->setResponse(QStringLiteral("/chunks"), HttpResponse::slowVideo(m_clip));
    return true;
}

// Searches every gateway for the camera serial. Fails if the serial is unknown or its gateway's
// HTTP server is not running.
bool DemoSite::publishPos(const QString &serial, const QString &line)
{
    for (auto &gw : m_gateways)
        for (const Camera &c : gw->cameras)
            if (c.serial == serial && gw->http) {
                gw->http->posFeed().publishLine(serial, line);
                return true;
            }
    return false;
}

void DemoSite::pushDoorEvent(const Gateway &gw, const QString &cls, int doorId)
{
    // Events are dropped without error while the event server is stopped.
    if (!m_es)
        return;
    pc::EventData event;
    event.set_cls(cls.toStdString());
    // Fields are written as name=type:value, the same form answerCommands reads from sent events.
    addEventField(event, "id=int:" + std::to_string(doorId));
    addEventField(event, "gateway=string:" + gw.serial.toStdString());
    m_es->pushSignalEvent(event, gw.id);
}

bool DemoSite::requestOpen(const QString &name, int doorId)
{
    const Gateway *gw = gateway(name);
    // The door id is not checked against the gateway's doors; any number is sent as given.
    if (!gw || !m_es)
        return false;
    pushDoorEvent(*gw, QStringLiteral("dev.resp.request_open"), doorId);
    return true;
}

// Sale lines go out every tick, even while the event server is down, because its check comes after
// them.
void DemoSite::lifeTick()
{
    ++m_tick;
    // A sale at one of the tills, each in turn.
    QVector<QString> tills;
    for (const auto &gw : m_gateways)
        for (const Camera &c : gw->cameras)
            if (c.till)
                tills.append(c.serial);
    if (!tills.isEmpty())
        publishPos(tills.at(m_tick % tills.size()), QString::fromLatin1(kSales[m_tick % kSaleCount]));

    if (!m_es)
        return;
    // Every 30 s a door opens (its sensor and its device say so), and closes 5 s later; every
    // 75 s someone at a door asks for it to be opened.
    const Gateway &gw = *m_gateways.at(size_t(m_tick / 12) % m_gateways.size());
    const Door &door = gw.doors.at((m_tick / 12) % gw.doors.size());
    if (m_tick % 12 == 0) {
        m_es->setSensorValue(door.sensorId, parseValue("bool", "true"));
        pushDoorEvent(gw, QStringLiteral("dev.resp.opened"), door.doorId);
    } else if (m_tick % 12 == 2) {
        m_es->setSensorValue(door.sensorId, parseValue("bool", "false"));
        pushDoorEvent(gw, QStringLiteral("dev.resp.closed"), door.doorId);
    }
    // Ticks 6, 36, 66 and so on are 75 s apart. Tick 36 falls in block 3, which is GW-NORTH's
    // second door.
    if (m_tick % 30 == 6)
        pushDoorEvent(gw, QStringLiteral("dev.resp.request_open"), door.doorId);
}

// Each poll copies the whole sent log but handles only the entries after m_commandsSeen. A line
// must start with "event <dest> <class>". Of the fields after it, only gateway= and id= are used,
// each taking the text after its first colon.
void DemoSite::answerCommands()
{
    // The door devices answer the operator's commands: "user.req.open" opens the door,
    // "user.req.close" closes it; "user.req.cancel" drops the request.
    if (!m_es)
        return;
    const std::vector<std::string> sent = m_es->sent();
    for (; m_commandsSeen < sent.size(); ++m_commandsSeen) {
        std::istringstream line(sent[m_commandsSeen]);
        std::string kind, dest, cls, field;
        // Lines that are not events, or are cut short, are skipped but still counted, so they are
        // never looked at again.
        if (!(line >> kind >> dest >> cls) || kind != "event")
            continue;
        QString gatewaySerial;
        int doorId = -1;
        while (line >> field) {
            const auto colon = field.find(':');
            if (colon == std::string::npos)
                continue;
            // rfind(prefix, 0) == 0 tests whether the field starts with the prefix.
            if (field.rfind("gateway=", 0) == 0)
                gatewaySerial = QString::fromStdString(field.substr(colon + 1));
            else if (field.rfind("id=", 0) == 0)
                doorId = QString::fromStdString(field.substr(colon + 1)).toInt();
        }
        const Gateway *gw = gateway(gatewaySerial);
        // Commands without a known gateway or without a door id get no answer.
        if (!gw || doorId < 0)
            continue;
        if (cls == "user.req.open")
            pushDoorEvent(*gw, QStringLiteral("dev.resp.opened"), doorId);
        else if (cls == "user.req.close")
            pushDoorEvent(*gw, QStringLiteral("dev.resp.closed"), doorId);
    }
}

}  // namespace fakes
