/*
 * Runs a state machine whose requests go through one loop in request(). Each request is checked
 * against the state current at that moment, then carryOut runs the old state's exit handler,
 * switches state_ and runs the new state's enter handler. A handler that calls request() only
 * fills the single pending slot, which the loop picks up once the handler has returned. Requests
 * that fail a check are turned into a move to Off, without their arguments.
 */
#include "fsm/FSM.h"

#include <algorithm>
#include <cstdlib>

namespace bmr {

FSM::FSM(std::ostream& console) : console_(console) {
    for (char c = 'A'; c <= 'Z'; ++c) {
        valid_state_characters.insert(c);
        valid_state_characters.insert(static_cast<char>(c - 'A' + 'a'));
    }
    valid_state_characters.insert('_');
    // The lambda calls the virtual enterOff when the state is entered, not during construction, so
    // a subclass's override is the one that runs.
    defineState("Off", [this](const Args&) { enterOff(); });
}

void FSM::defineState(const std::string& name, EnterHandler enter, ExitHandler exit) {
    handlers_[name] = Handlers{std::move(enter), std::move(exit)};
}

void FSM::enterOff() { std::exit(1); }

void FSM::request(const Value& state, Args args) {
    if (running_) {
        // One slot, not a queue: if a handler makes two requests, the second replaces the first.
        pending_ = Request{state, std::move(args)};
        return;
    }
    running_ = true;
    pending_ = Request{state, std::move(args)};
    try {
        while (pending_) {
            Request next = std::move(*pending_);
            // Emptied before the handlers run, so that a request they make survives for the next
            // round.
            pending_.reset();
            carryOut(std::move(next));
        }
    } catch (...) {
        // Reset before containFailure, so the machine accepts requests again whichever way it
        // answers. state_ is not rolled back: after a failing enter handler it already names the
        // new state.
        running_ = false;
        pending_.reset();
        if (!containFailure(std::current_exception())) {
            throw;
        }
        return;
    }
    running_ = false;
}

std::optional<std::string> FSM::check(const Value& stateValue) {
    Value candidate = stateValue;
    // Each failed check replaces the request by one for Off, which runs the same checks.
    while (true) {
        const auto* name = std::get_if<std::string>(&candidate);
        // Off is exempt here and from the transition check below, so the replacement request can't
        // be refused for the same reason again and the loop ends.
        if ((name == nullptr || *name != "Off") && !transitions) {
            console_ << "Error: No transitions defined!\n";
            candidate = std::string("Off");
            continue;
        }
        if (name == nullptr) {
            console_ << "Error: State " << toDisplayText(candidate) << " is not a string!\n";
            candidate = std::string("Off");
            continue;
        }
        if (std::any_of(name->begin(), name->end(),
                        [this](char c) { return valid_state_characters.count(c) == 0; })) {
            console_ << "Error: State " << *name << " has invalid characters.\n";
            candidate = std::string("Off");
            continue;
        }
        if (handlers_.count(*name) == 0) {
            console_ << "Error: State " << *name << " does not exist.\n";
            candidate = std::string("Off");
            continue;
        }
        // Also ends a redirect made while already in Off: the request is dropped and no handler
        // runs.
        if (*name == state_) {
            console_ << "Error: Already in State " << *name << ".\n";
            return std::nullopt;
        }
        if (*name != "Off") {
            const std::vector<std::string>* allowed = nullptr;
            if (const auto it = transitions->find(state_); it != transitions->end()) {
                allowed = &it->second;
            }
            if (allowed == nullptr || std::find(allowed->begin(), allowed->end(), *name) == allowed->end()) {
                console_ << "Error: Cannot transition from " << state_ << " to " << *name << ".\n";
                candidate = std::string("Off");
                continue;
            }
        }
        return *name;
    }
}

void FSM::carryOut(Request request) {
    const std::optional<std::string> target = check(request.state);
    if (!target) {
        return;
    }
    // True if the checks changed the target. The arguments were meant for another state, so Off
    // gets none; a direct request for Off keeps its own.
    const bool redirectedToOff = !std::holds_alternative<std::string>(request.state) ||
                                 std::get<std::string>(request.state) != *target;
    const Args args = redirectedToOff ? Args{} : std::move(request.args);
    if (const auto& exitHandler = handlers_.at(state_).exit) {
        exitHandler();
    }
    // Set between the two handlers: exit still sees the old state, while onEnter and enter see the
    // new one.
    state_ = *target;
    onEnter(*target);
    handlers_.at(*target).enter(args);
}

}  // namespace bmr
