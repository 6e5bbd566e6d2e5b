// fake-event-server: the fake event server as a program, for trying the client by hand.
//
//   fake-event-server [--port N] [--site FILE]
//
// Serves the site on 127.0.0.1 and reads commands from standard input (type "help").
#include "fake_es_server.h"
#include "site_generator.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>

namespace {

using fakes::FakeEsServer;

// Printed exactly as written by `help`. The parsing is done by the branches of `command()`, and
// nothing checks this text against them, so a new command needs both.
const char* const kHelp =
    "Commands:\n"
    "  sensor ID TYPE VALUE          change a sensor's value and push it (TYPE: bool int float string id time)\n"
    "  actuator ID TYPE VALUE        change an actuator's value and push it\n"
    "  flood COUNT sensor|actuator ID     push COUNT changes at once, the int values 1 to COUNT\n"
    "  long sensor|actuator ID BYTES      change the value to a string of BYTES letters x and push it\n"
    "  signal SRC CLASS [NAME=TYPE:VALUE ...]         push a signal event\n"
    "  control SRC TOKEN CLASS [NAME=TYPE:VALUE ...]  push a control event\n"
    "  objects [ID ...]              push an object change\n"
    "  fail TYPE|all MODE [TEXT]     answer requests of TYPE (number or name such as USER_SIGN_IN) by MODE:\n"
    "                                none error reject silence drop bye garbage wrongtype empty emptyerror\n"
    "  clear                         answer every request normally again\n"
    "  bye [REASON]                  say BYE to every client\n"
    "  drop                          close every client's connection\n"
    "  requests                      list the requests received\n"
    "  sent                          list the control events and actuator settings the clients sent\n"
    "  values                        list the sensor and actuator values\n"
    "  echo TEXT                     print TEXT (a driving program knows the commands before it are done)\n"
    "  quit\n";

// Tries three forms in turn: `all` gives kAllTypes, then a MsgType enum name, then a decimal
// number from 1 to the int32 maximum that uses up the whole word. For example, `12x` stops after
// two characters and fails, and `0` or `-3` fall outside the range. Exceptions from `stoll` are
// swallowed, so every bad word ends in the same message.
int messageType(const std::string& text)
{
    if (text == "all") return FakeEsServer::kAllTypes;
    fakes::pc::MsgType type;
    if (fakes::pc::MsgType_Parse(text, &type)) return type;
    try {
        std::size_t used = 0;
        const long long number = std::stoll(text, &used);
        if (used == text.size() && number > 0 && number <= std::numeric_limits<std::int32_t>::max())
            return static_cast<int>(number);
    } catch (const std::exception&) {
    }
    throw std::runtime_error("unknown message type \"" + text + "\" (a number or a name such as USER_SIGN_IN)");
}

// Looks up the MODE word in a fixed table of names. An unknown word throws before `server.fail` is
// reached.
FakeEsServer::Failure failureMode(const std::string& text)
{
    static const std::pair<const char*, FakeEsServer::Failure> modes[] = {
        {"none", FakeEsServer::Failure::None},         {"error", FakeEsServer::Failure::ErrorReply},
        {"reject", FakeEsServer::Failure::Reject},     {"silence", FakeEsServer::Failure::Silence},
        {"drop", FakeEsServer::Failure::Drop},         {"bye", FakeEsServer::Failure::Bye},
        {"garbage", FakeEsServer::Failure::Garbage},   {"wrongtype", FakeEsServer::Failure::WrongType},
        {"empty", FakeEsServer::Failure::Empty},       {"emptyerror", FakeEsServer::Failure::EmptyError},
    };
    for (const auto& mode : modes)
        if (text == mode.first) return mode.second;
    throw std::runtime_error("unknown failure mode \"" + text + "\"");
}

// CLASS [NAME=TYPE:VALUE ...]
fakes::pc::EventData eventData(std::istringstream& in)
{
    fakes::pc::EventData event;
    std::string word;
    // The first word is the event class. Every further word must be `NAME=TYPE:VALUE`, and
    // `addEventField` throws on a malformed one, so nothing is pushed for a bad command.
    if (!(in >> word)) throw std::runtime_error("missing event class");
    event.set_cls(word);
    while (in >> word) fakes::addEventField(event, word);
    return event;
}

// Skips the leading blanks and returns everything up to the end of the line, so a VALUE or TEXT
// may contain spaces. For example, `sensor 5 string hello world` yields `hello world`. The result
// is empty when nothing is left.
std::string restOf(std::istringstream& in)
{
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
}

// Runs one command; false for quit.
bool command(FakeEsServer& server, const std::string& line)
{
    std::istringstream in(line);
    std::string what;
    // A blank line does nothing and keeps the input loop running.
    if (!(in >> what)) return true;
    // `exit` is accepted as well as `quit`, although the help text does not list it.
    if (what == "quit" || what == "exit") return false;
    if (what == "help") {
        std::cout << kHelp;
    } else if (what == "sensor" || what == "actuator") {
        std::uint64_t id = 0;
        std::string type;
        // The ID must parse as an unsigned number. A word there makes the extraction fail and
        // produces the usage message.
        if (!(in >> id >> type)) throw std::runtime_error("usage: " + what + " ID TYPE VALUE");
        // `parseValue` throws on a mismatch such as `int abc`, and it does so before any server
        // state changes.
        auto value = fakes::parseValue(type, restOf(in));
        if (what == "sensor")
            server.setSensorValue(id, value);
        else
            server.setActuatorValue(id, value);
    } else if (what == "flood" || what == "long") {
        std::uint64_t count = 0;
        std::uint64_t id = 0;
        std::string kind;
        // The argument order differs between the two commands. `flood` reads COUNT first and
        // `long` reads BYTES last, and both end up in `count`.
        const bool read = what == "flood" ? bool(in >> count >> kind >> id) : bool(in >> kind >> id >> count);
        if (!read || (kind != "sensor" && kind != "actuator"))
            throw std::runtime_error(what == "flood" ? "usage: flood COUNT sensor|actuator ID"
                                                     : "usage: long sensor|actuator ID BYTES");
        auto push = [&](const fakes::pc::Val& value) {
            if (kind == "sensor")
                server.setSensorValue(id, value);
            else
                server.setActuatorValue(id, value);
        };
        if (what == "flood") {
            // Pushes `count` separate changes with the int values 1 to `count`. For example,
            // `flood 3 sensor 7` sets sensor 7 to 1, 2 and 3, and each sensor change also adds a
            // log entry. A count of 0 pushes nothing.
            for (std::uint64_t i = 1; i <= count; ++i) push(fakes::parseValue("int", std::to_string(i)));
        } else {
            // Builds a string of `count` letters x. For example, `long actuator 4 5` sets actuator
            // 4 to `xxxxx`.
            push(fakes::parseValue("string", std::string(count, 'x')));
        }
    } else if (what == "signal") {
        std::uint64_t src = 0;
        if (!(in >> src)) throw std::runtime_error("usage: signal SRC CLASS [NAME=TYPE:VALUE ...]");
        server.pushSignalEvent(eventData(in), src);
    } else if (what == "control") {
        std::uint64_t src = 0;
        std::uint32_t token = 0;
        if (!(in >> src >> token)) throw std::runtime_error("usage: control SRC TOKEN CLASS [NAME=TYPE:VALUE ...]");
        server.pushControlEvent(eventData(in), src, token);
    } else if (what == "objects") {
        // Reading stops silently at the first word that is not a number. With no ids, an empty
        // change message is still pushed.
        std::vector<std::uint64_t> ids;
        std::uint64_t id = 0;
        while (in >> id) ids.push_back(id);
        server.pushObjectsChanged(ids);
    } else if (what == "fail") {
        std::string type, mode;
        if (!(in >> type >> mode)) throw std::runtime_error("usage: fail TYPE|all MODE [TEXT]");
        std::string text = restOf(in);
        // Both words are converted before `fail` runs, so an unknown type or mode leaves the
        // failure table unchanged. An empty TEXT becomes `Scripted failure`.
        server.fail(messageType(type), failureMode(mode), text.empty() ? "Scripted failure" : text);
    } else if (what == "echo") {
        std::cout << restOf(in) << "\n";
    } else if (what == "clear") {
        server.clearFailures();
    } else if (what == "bye") {
        // A missing or non-numeric REASON leaves `reason` at 0.
        std::uint32_t reason = 0;
        in >> reason;
        server.bye(reason);
    } else if (what == "drop") {
        server.dropConnections();
    } else if (what == "requests") {
        for (const auto& request : server.requests()) {
            // `MsgType_Name` gives an empty name for numbers outside the enum. The raw number is
            // printed in that case.
            const std::string& name = fakes::pc::MsgType_Name(static_cast<fakes::pc::MsgType>(request.msgType));
            std::cout << (name.empty() ? std::to_string(request.msgType) : name) << " (" << request.data.size()
                      << " bytes)\n";
        }
    } else if (what == "sent") {
        for (const auto& sent : server.sent()) std::cout << sent << "\n";
        // Marks the end of the list, which may be empty, so a driving program knows when to stop
        // reading.
        std::cout << "end of sent\n";
    } else if (what == "values") {
        // `site()` returns a copy taken under the server's lock, so this listing reads no live
        // state.
        for (const auto& value : server.site().values)
            std::cout << value.first << " " << fakes::valueText(value.second) << "\n";
    } else {
        // `main` catches this, prints `error: ...` and goes on with the next line.
        throw std::runtime_error("unknown command \"" + what + "\" (try help)");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Stays 0 unless `--port` is given. The announced port is whatever `server.port()` reports.
    int port = 0;
    std::string sitePath;
    int generatedObjects = 0;
    int generatedGateways = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option needs a following word. An option given last, or any unknown word, falls
        // through to the usage message.
        if (arg == "--port" && i + 1 < argc) {
            // `atoi` gives 0 for a non-number, and 0 passes the range check below.
            port = std::atoi(argv[++i]);
        } else if (arg == "--site" && i + 1 < argc) {
            sitePath = argv[++i];
        } else if (arg == "--generate" && i + 1 < argc) {
            // OBJECTS[:GATEWAYS], 20 objects per gateway unless told
            const std::string spec = argv[++i];
            const size_t colon = spec.find(':');
            generatedObjects = std::atoi(spec.substr(0, colon).c_str());
            // Without a colon, the gateway count is objects/20 with a minimum of 1. For example,
            // `100` gives 5 gateways, and `30` or `10` gives 1. `100:3` gives 3 gateways.
            generatedGateways = colon == std::string::npos ? std::max(1, generatedObjects / 20)
                                                           : std::atoi(spec.substr(colon + 1).c_str());
            // Catches counts of zero or below, including words that `atoi` reads as 0.
            if (generatedObjects <= 0 || generatedGateways <= 0) {
                std::cerr << "invalid --generate " << spec << "\n";
                return 2;
            }
        } else {
            std::cerr << "usage: fake-event-server [--port N] [--site FILE | --generate OBJECTS[:GATEWAYS]]\n";
            return 2;
        }
    }
    // Checked here because the value is later narrowed to `uint16_t`.
    if (port < 0 || port > 65535) {
        std::cerr << "invalid port " << port << "\n";
        return 2;
    }

    // Started by a test: end with it. Left behind by a test that crashed, the server would hold
    // the test's output open, and the crash would be reported as a timeout minutes later.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    // Ending signals are taken by one thread, so that the server also runs with its input closed.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    // The mask is set before any thread is started here. Threads started afterwards inherit it, so
    // SIGINT and SIGTERM stay pending for `sigwait` instead of interrupting another thread.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending] {
        int signal = 0;
        // `sigwait` takes whichever of the two signals arrives. `_Exit` then ends the process at
        // once, without destructors or stream flushing.
        sigwait(&ending, &signal);
        std::_Exit(0);
    }).detach();

    try {
        fakes::Site site;
        // `--generate` takes precedence when both it and `--site` are given. With neither, the
        // site stays default-constructed.
        if (generatedObjects > 0) {
            std::istringstream generated(fakes::generateSiteText(generatedObjects, generatedGateways));
            site = fakes::Site::parse(generated);
        } else if (!sitePath.empty()) {
            site = fakes::Site::load(sitePath);
        }
        FakeEsServer server(std::move(site), static_cast<std::uint16_t>(port));
        // `endl` flushes the line, so a program reading standard output learns the port before it
        // sends any command.
        std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            try {
                // `quit` returns from `main`, which destroys the server on the way out.
                if (!command(server, line)) return 0;
            } catch (const std::exception& error) {
                // Command errors go to standard output, in order with the results, and the loop
                // continues.
                std::cout << "error: " << error.what() << std::endl;
            }
            // Each command's output is flushed, so a driving program that waits for an `echo` line
            // sees everything before it.
            std::cout << std::flush;
        }
        // Input closed: serve until a signal ends the program.
        for (;;) pause();
    } catch (const std::exception& error) {
        // Setup failures, such as an unreadable or malformed site file, exit with status 1.
        // Argument errors exit with status 2.
        std::cerr << "fake-event-server: " << error.what() << "\n";
        return 1;
    }
}
