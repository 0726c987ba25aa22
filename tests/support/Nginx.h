#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace bmr::test {

// nginx serving root on a 127.0.0.1 port; with a certificate and key, over TLS. Its
// configuration is tools/nginx.conf.in, the scripts' one.
class Nginx {
public:
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };
    explicit Nginx(std::filesystem::path root, std::optional<Tls> tls = std::nullopt);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    std::string url() const;
    // Access-log lines so far: "<connection> <method> <uri> <status>".
    std::vector<std::string> accessLog() const;

private:
    void writeConfiguration(const std::optional<Tls>& tls) const;

    TempDir dir_;
    std::filesystem::path root_;
    bool tls_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace bmr::test
