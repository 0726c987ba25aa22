/*
 * Drives small machines derived from FSM and checks the console text, the final state and the
 * order of the handlers. RecordingFSM logs each handler call; the parameterized test brings it
 * into a starting state, clears the traces and then makes a single request. The remaining tests
 * make requests from inside handlers, which must be carried out after the handler that made them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fsm/FSM.h"

namespace bmr {
namespace {

// A small machine that records what its handlers do, so the order of exit and
// enter handlers and the console lines can be checked together.
class RecordingFSM : public FSM {
public:
    explicit RecordingFSM(std::ostream& console, bool withTransitions = true) : FSM(console) {
        if (withTransitions) {
            // No state lists Off as a target, yet the table of cases expects Off to be reachable
            // from every state, so the machine itself must allow it.
            transitions = Transitions{{"Off", {"Idle"}}, {"Idle", {"Busy"}}, {"Busy", {"Idle"}}};
        }
        defineState("Idle", [this](const Args&) { log.push_back("enterIdle"); });
        defineState(
            "Busy",
            [this](const Args& args) {
                log.push_back("enterBusy:" + std::to_string(args.size()));
                // A string argument becomes a request made from inside the handler, which lets a
                // test choose the follow-up state.
                if (!args.empty() && std::holds_alternative<std::string>(args[0])) {
                    request(std::get<std::string>(args[0]));
                }
            },
            [this] { log.push_back("exitBusy"); });
    }
    std::vector<std::string> log;

protected:
    void enterOff() override { log.push_back("enterOff"); }
};

// The target is a Value and not a string so that a request with a number can be tried as well.
struct RequestCase {
    const char* name;
    bool withTransitions;
    std::vector<std::string> setup;  // requests made first
    Value target;
    std::string expectedConsole;
    std::string expectedState;
    std::vector<std::string> expectedLog;  // after the setup
};

// Makes GoogleTest show the case name in its messages instead of the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestChecks : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestChecks, WritesOneLineAndEndsInTheRightState) {
    const RequestCase& c = GetParam();
    std::ostringstream console;
    RecordingFSM fsm(console, c.withTransitions);
    for (const auto& s : c.setup) {
        fsm.request(s);
    }
    // Drops the traces of the setup, so the expectations describe the one request below.
    fsm.log.clear();
    console.str("");
    fsm.request(c.target);
    EXPECT_EQ(console.str(), c.expectedConsole);
    EXPECT_EQ(fsm.state(), c.expectedState);
    EXPECT_EQ(fsm.log, c.expectedLog);
}

// A refused request sends the machine to Off. From Busy that runs exitBusy and enterOff. If the
// machine is in Off already, this fallback is refused in turn, which explains the second line
// "Already in State Off." in several cases. Asking for the current state is the exception: Idle
// stays Idle and no handler runs. The case names become test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FSM, RequestChecks,
    ::testing::Values(
        RequestCase{"allowed", true, {}, std::string("Idle"), "", "Idle", {"enterIdle"}},
        RequestCase{"invalidCharactersReportedOnce", true, {"Idle", "Busy"}, std::string("Bad-Name-Here"),
                    "Error: State Bad-Name-Here has invalid characters.\n", "Off", {"exitBusy", "enterOff"}},
        RequestCase{"digitsAreInvalid", true, {}, std::string("Idle2"), "Error: State Idle2 has invalid characters.\nError: Already in State Off.\n", "Off", {}},
        RequestCase{"unknownState", true, {"Idle"}, std::string("Nowhere"), "Error: State Nowhere does not exist.\n",
                    "Off", {"enterOff"}},
        RequestCase{"alreadyInState", true, {"Idle"}, std::string("Idle"), "Error: Already in State Idle.\n", "Idle",
                    {}},
        RequestCase{"offInOff", true, {}, std::string("Off"), "Error: Already in State Off.\n", "Off", {}},
        RequestCase{"forbiddenTransition", true, {}, std::string("Busy"),
                    "Error: Cannot transition from Off to Busy.\nError: Already in State Off.\n", "Off", {}},
        RequestCase{"offFollowsEveryState", true, {"Idle", "Busy"}, std::string("Off"), "", "Off",
                    {"exitBusy", "enterOff"}},
        RequestCase{"bareMachine", false, {}, std::string("Idle"),
                    "Error: No transitions defined!\nError: Already in State Off.\n", "Off", {}},
        RequestCase{"notAString", true, {"Idle"}, Value(std::int64_t{42}),
                    "Error: State 42 is not a string!\n", "Off", {"enterOff"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FSM, HandlerRequestRunsAfterTheHandlerWithItsArguments) {
    std::ostringstream console;
    RecordingFSM fsm(console);
    fsm.request("Idle");
    // The argument makes enterBusy request Idle, so this one call goes through Busy and ends in
    // Idle.
    fsm.request("Busy", {std::string("Idle")});
    EXPECT_EQ(fsm.log, (std::vector<std::string>{"enterIdle", "enterBusy:1", "exitBusy", "enterIdle"}));
    EXPECT_EQ(fsm.state(), "Idle");
}

// Cycles through two states many times from inside the handlers: the loop must
// carry the requests out one after another instead of nesting them.
class PingPong : public FSM {
public:
    explicit PingPong(std::ostream& console, int rounds) : FSM(console), remaining(rounds) {
        transitions = Transitions{{"Off", {"Ping"}}, {"Ping", {"Pong"}}, {"Pong", {"Ping"}}};
        defineState("Ping", [this](const Args&) { bounce("Pong"); });
        defineState("Pong", [this](const Args&) { bounce("Ping"); });
    }
    int remaining;

private:
    // Each entered state uses up one round, and the last makes no request. With 3 rounds, Ping
    // leaves 2, Pong leaves 1 and the second Ping leaves 0 and stops.
    void bounce(const char* next) {
        if (--remaining > 0) {
            request(next);
        }
    }
};

// If each request ran inside the handler that made it, a million rounds would pile up as nested
// calls and could exhaust the stack.
TEST(FSM, ManyCyclesDoNotGrowTheStack) {
    std::ostringstream console;
    PingPong fsm(console, 1'000'000);
    fsm.request("Ping");
    // Zero shows that every round ran; a refused request would have stopped the chain early.
    EXPECT_EQ(fsm.remaining, 0);
    EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace bmr
