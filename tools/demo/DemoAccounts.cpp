/*
 * Answers the login posts of the demo account service, one form per call. The fields present
 * decide whether a post is a password login, a saved cookie, a two-step code or a turn in the
 * queue. A password login may park a random token under the mutex; a later post with that token
 * picks the login up again and ends in the same acceptance step, which issues a cookie. Cookies
 * are not stored: each carries the account name and a keyed signature, so checking one needs only
 * the secret.
 */
#include "DemoAccounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace bmr::demo {

namespace {

constexpr const char* kCookiePrefix = "bmrdemo.";

// Writes the high half of each byte first, so 0x0f becomes "0f" and n bytes always give 2n
// characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

// An absent field reads the same as an empty one, which is why answer() tests for presence with
// count() before it calls this.
std::string field(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// The pointer leads into the static list of demoAccounts(), so it stays valid for as long as the
// program runs; null means the name is unknown.
const DemoAccount* findAccount(const std::string& user) {
    for (const DemoAccount& account : demoAccounts()) {
        if (account.username == user) {
            return &account;
        }
    }
    return nullptr;
}

// A refusal keeps the default status 200: the client learns of it from success "false" in the
// body. The banner key is left out altogether when there is no text for it.
LoginAnswer refused(const std::string& note, const std::string& banner = {}) {
    LoginAnswer a;
    a.body = {{"success", "false"}};
    if (!banner.empty()) {
        a.body["banner"] = banner;
    }
    a.note = note + " -> false";
    return a;
}

}  // namespace

const std::vector<DemoAccount>& demoAccounts() {
    static const std::vector<DemoAccount> accounts = {
        {"player", "blimmer", "signs straight in"},
        {"twostep", "blimmer", "asks for a two-step code; the code is printed on the service's console"},
        {"queued", "blimmer", "waits in the login queue for two rounds (about 3 s, then 2 s)"},
        {"locked", "", "always refused, with the service's banner"},
        {"busy", "", "the account host answers 503: the launcher reports it cannot reach it"},
    };
    return accounts;
}

// The result is twice as long as the number asked for: 16 bytes give a token of 32 characters.
// Throws when OpenSSL cannot deliver, so a predictable token is never handed out.
std::string randomToken(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes from OpenSSL");
    }
    return hex(raw.data(), raw.size());
}

AccountDesk::AccountDesk(std::string secret, std::string gameServer, std::function<void(const std::string&)> say)
    : secret_(std::move(secret)), gameServer_(std::move(gameServer)), say_(std::move(say)) {}

// The first matching field wins, so a post with both username and cookie is treated as a password
// login. For a two-step post the typed code is read from appToken and the token from authToken.
LoginAnswer AccountDesk::answer(const std::multimap<std::string, std::string>& fields) {
    if (fields.count("username") != 0) {
        return passwordLogin(field(fields, "username"), field(fields, "password"),
                             field(fields, "persistent") == "true");
    }
    if (fields.count("cookie") != 0) {
        return cookieLogin(field(fields, "cookie"));
    }
    if (fields.count("authToken") != 0) {
        return twoStep(field(fields, "appToken"), field(fields, "authToken"));
    }
    if (fields.count("queueToken") != 0) {
        return queueTurn(field(fields, "queueToken"));
    }
    LoginAnswer a;
    a.status = 400;
    a.note = "login POST without any known field -> 400";
    return a;
}

LoginAnswer AccountDesk::passwordLogin(const std::string& user, const std::string& password, bool persistent) {
    const std::string note = "password login of \"" + user + "\" (remember me: " + (persistent ? "yes" : "no") + ")";
    const DemoAccount* account = findAccount(user);
    // "busy" and "locked" have to be handled before the password check: their passwords are empty,
    // so that check would turn both into the plain refusal without a banner.
    if (account != nullptr && user == "busy") {
        LoginAnswer a;
        a.status = 503;
        a.note = note + " -> 503";
        return a;
    }
    if (account != nullptr && user == "locked") {
        return refused(note,
                       "The demo account \"locked\" is locked: its password is always refused. "
                       "Try \"player\" instead.");
    }
    // The empty-password test stops an empty entry in the form from matching an account that has
    // no password.
    if (account == nullptr || account->password.empty() || account->password != password) {
        // No banner: the launcher then shows its own invalid-login text.
        return refused(note + ", unknown user or wrong password");
    }
    if (user == "twostep") {
        const std::string token = randomToken(16);
        // Four random bytes are read as one hexadecimal number and cut to six digits: ffffffff is
        // 4294967295 and gives 967295. A short result is padded on the left, so 42 becomes
        // "000042".
        std::string code = std::to_string(std::stoul(randomToken(4), nullptr, 16) % 1000000);
        code.insert(0, 6 - code.size(), '0');
        {
            // The lock covers only the map; it is released before say_ runs, so a slow console
            // does not hold up other logins.
            std::lock_guard lock(mutex_);
            codes_[token] = {user, code};
        }
        say_("two-step code for \"" + user + "\": " + code);
        LoginAnswer a;
        a.body = {{"success", "partial"},
                  {"banner", "Enter the six-digit code printed on the demo service's console."},
                  {"responseToken", token}};
        a.note = note + " -> partial (two-step code asked)";
        return a;
    }
    if (user == "queued") {
        const std::string token = randomToken(16);
        {
            std::lock_guard lock(mutex_);
            // One round is left because this reply already counts as the first wait: the next turn
            // is delayed once more, and the one after that is accepted.
            queue_[token] = {user, 1};
        }
        LoginAnswer a;
        a.body = {{"success", "delayed"}, {"eta", 3}, {"queueToken", token}};
        a.note = note + " -> delayed (eta 3)";
        return a;
    }
    return accepted(user, note);
}

LoginAnswer AccountDesk::cookieLogin(const std::string& cookie) {
    const std::string user = userOfCookie(cookie);
    if (user.empty()) {
        return refused("cookie login with an unknown cookie",
                       "Your saved login is no longer valid. Please enter your password.");
    }
    LoginAnswer a;
    // The launcher keeps the cookie it posted; the reply need not carry one.
    a.body = {{"success", "true"}, {"gameserver", gameServer_}};
    a.note = "cookie login of \"" + user + "\" -> true";
    return a;
}

// A token is good for one attempt, right or wrong, because its entry is erased before the code is
// compared. The entry is copied out first, so the comparison runs without the lock.
LoginAnswer AccountDesk::twoStep(const std::string& code, const std::string& token) {
    PendingCode pending;
    {
        std::lock_guard lock(mutex_);
        auto it = codes_.find(token);
        if (it == codes_.end()) {
            return refused("two-step code for an unknown token",
                           "That sign-in has expired. Please enter your password again.");
        }
        pending = it->second;
        codes_.erase(it);  // one try per code, as a real account host would allow few
    }
    // The comparison covers only the shorter length, which keeps it inside both strings; the
    // separate length test then refuses a code that is merely a prefix, or empty.
    if (CRYPTO_memcmp(pending.code.data(), code.data(), std::min(code.size(), pending.code.size())) != 0 ||
        code.size() != pending.code.size()) {
        return refused("two-step code for \"" + pending.user + "\" is wrong",
                       "That code did not match. Sign in again for a new one.");
    }
    return accepted(pending.user, "two-step code for \"" + pending.user + "\"");
}

LoginAnswer AccountDesk::queueTurn(const std::string& token) {
    std::string user;
    {
        std::lock_guard lock(mutex_);
        auto it = queue_.find(token);
        if (it == queue_.end()) {
            return refused("queue turn with an unknown token",
                           "Your place in the queue has expired. Please sign in again.");
        }
        // The client keeps the same token while it waits. The entry goes only with the turn that
        // is accepted, so a repeat of that token is refused as expired.
        if (it->second.roundsLeft > 0) {
            --it->second.roundsLeft;
            LoginAnswer a;
            a.body = {{"success", "delayed"}, {"eta", 2}, {"queueToken", token}};
            a.note = "queue turn of \"" + it->second.user + "\" -> delayed (eta 2)";
            return a;
        }
        user = it->second.user;
        queue_.erase(it);
    }
    return accepted(user, "queue turn of \"" + user + "\"");
}

// Shared end of the password, two-step and queue paths. The cookie login does not come through
// here, as it issues no new cookie.
LoginAnswer AccountDesk::accepted(const std::string& user, const std::string& how) {
    LoginAnswer a;
    a.body = {{"success", "true"}, {"cookie", issueCookie(user)}, {"gameserver", gameServer_}};
    a.note = how + " -> true (cookie issued)";
    return a;
}

// user.nonce.signature: the service can check a cookie without remembering it.
std::string AccountDesk::issueCookie(const std::string& user) const {
    // The nonce makes two cookies for the same user differ. Everything before the last dot is
    // signed, prefix included, and userOfCookie() relies on that layout.
    const std::string body = std::string(kCookiePrefix) + user + "." + randomToken(12);
    return body + "." + signature(body);
}

// Returns the account name, or an empty string for a cookie that does not hold up. The signature
// is checked before the name is taken out, so a changed name or nonce fails there.
std::string AccountDesk::userOfCookie(const std::string& cookie) const {
    const std::size_t lastDot = cookie.rfind('.');
    if (cookie.rfind(kCookiePrefix, 0) != 0 || lastDot == std::string::npos) {
        return {};
    }
    const std::string body = cookie.substr(0, lastDot);
    const std::string given = cookie.substr(lastDot + 1);
    const std::string expected = signature(body);
    // CRYPTO_memcmp needs equal lengths, so the size is compared first.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
        return {};
    }
    const std::size_t userStart = std::char_traits<char>::length(kCookiePrefix);
    // In the body "bmrdemo.player.NONCE" the name starts at 8 and ends at the last dot, 14.
    // Without a nonce the last dot would be the one at 7, which the next test rejects.
    const std::size_t userEnd = body.rfind('.');
    if (userEnd == std::string::npos || userEnd <= userStart) {
        return {};
    }
    const std::string user = body.substr(userStart, userEnd - userStart);
    // A valid signature is not enough: the account must still exist and have a password, or a
    // cookie could sign in an account that is always refused.
    const DemoAccount* account = findAccount(user);
    return account != nullptr && !account->password.empty() ? user : std::string();
}

std::string AccountDesk::signature(const std::string& text) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length) == nullptr) {
        throw std::runtime_error("HMAC failed");
    }
    // Only the first half of the MAC is used: 16 of the 32 bytes of SHA-256, or 32 characters.
    // Changing this invalidates the cookies already saved.
    return hex(mac, length / 2);
}

}  // namespace bmr::demo
