#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace bmr::test {

// A service started as a child process whose console the test reads line by line.
class ServiceProcess {
public:
    ServiceProcess(const std::string& program, const std::vector<std::string>& args);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The first console line matching pattern, waiting up to timeout; empty when none came.
    std::smatch waitFor(const std::regex& pattern, std::chrono::seconds timeout = std::chrono::seconds(60));
    std::string console();
    // Ends the service with SIGTERM and gives its wait status.
    int stop();
    // Waits for a process that ends by itself and gives its wait status.
    int wait();

private:
    void readConsole(int fd);

    pid_t pid_ = -1;
    int status_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

}  // namespace bmr::test
