#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/MessageTypes.h"

namespace bmr {

// A small state machine: states are pairs of handlers found by name, requests
// are checked and then carried out one after another in a loop, never nested.
class FSM {
public:
    using Args = std::vector<Value>;
    using Transitions = std::map<std::string, std::vector<std::string>>;

    explicit FSM(std::ostream& console);
    virtual ~FSM() = default;
    FSM(const FSM&) = delete;
    FSM& operator=(const FSM&) = delete;

    // From outside the machine: carried out at once, then every pending request
    // in turn. From inside a handler: held as the pending request.
    void request(const Value& state, Args args = {});
    void request(const std::string& state, Args args = {}) { request(Value(state), std::move(args)); }
    void request(const char* state, Args args = {}) { request(Value(std::string(state)), std::move(args)); }

    const std::string& state() const { return state_; }

protected:
    using EnterHandler = std::function<void(const Args&)>;
    using ExitHandler = std::function<void()>;

    void defineState(const std::string& name, EnterHandler enter, ExitHandler exit = nullptr);

    // The base's own Off ends the program with status 1; subclasses replace it.
    virtual void enterOff();

    // Called just before a state's enter handler runs.
    virtual void onEnter(const std::string& /*name*/) {}

    // A failure escaped a handler. Return true to stop the machine quietly;
    // false lets the failure leave request().
    virtual bool containFailure(const std::exception_ptr& /*failure*/) { return false; }

    std::ostream& console() { return console_; }

    std::string state_ = "Off";
    std::set<char> valid_state_characters;
    std::optional<Transitions> transitions;

private:
    struct Request {
        Value state;
        Args args;
    };
    struct Handlers {
        EnterHandler enter;
        ExitHandler exit;
    };

    void carryOut(Request request);
    // The name to go to after the checks; empty when the request is dropped.
    std::optional<std::string> check(const Value& state);

    std::ostream& console_;
    std::map<std::string, Handlers> handlers_;
    std::optional<Request> pending_;
    bool running_ = false;
};

}  // namespace bmr
