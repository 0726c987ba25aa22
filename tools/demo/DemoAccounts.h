#pragma once

// The demo account host: a handful of accounts, each showing one path of the login
// exchange, and the cookies, two-step codes and queue places it hands out.

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bmr::demo {

struct DemoAccount {
    std::string username;
    std::string password;  // empty: no password is ever accepted
    std::string shows;     // what signing in with it demonstrates
};

const std::vector<DemoAccount>& demoAccounts();

struct LoginAnswer {
    int status = 200;
    nlohmann::ordered_json body;  // null with a status other than 200
    std::string note;             // for the console: never a password, cookie, code or token
};

class AccountDesk {
public:
    // secret signs the cookies, so that cookies saved by a launcher stay good across
    // restarts of the service; say prints a line on the service's console.
    AccountDesk(std::string secret, std::string gameServer, std::function<void(const std::string&)> say);

    // One form POST, fields already decoded.
    LoginAnswer answer(const std::multimap<std::string, std::string>& fields);

private:
    LoginAnswer passwordLogin(const std::string& user, const std::string& password, bool persistent);
    LoginAnswer cookieLogin(const std::string& cookie);
    LoginAnswer twoStep(const std::string& code, const std::string& token);
    LoginAnswer queueTurn(const std::string& token);
    LoginAnswer accepted(const std::string& user, const std::string& how);
    std::string issueCookie(const std::string& user) const;
    std::string userOfCookie(const std::string& cookie) const;
    std::string signature(const std::string& text) const;

    struct PendingCode {
        std::string user;
        std::string code;
    };
    struct QueuePlace {
        std::string user;
        int roundsLeft;
    };

    const std::string secret_;
    const std::string gameServer_;
    const std::function<void(const std::string&)> say_;
    std::mutex mutex_;  // the handlers run on several server threads
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, QueuePlace> queue_;
};

std::string randomToken(std::size_t bytes);

}  // namespace bmr::demo
