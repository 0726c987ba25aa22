// One launcher process saving logins: savedlogins_saver <file> <prefix> <count> saves the
// names <prefix>0 .. <prefix><count-1>, each as its own reload-merge-write.
#include <iostream>
#include <sstream>
#include <string>

#include "savedlogins/SavedLoginsStore.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: savedlogins_saver FILE PREFIX COUNT\n";
        return 2;
    }
    std::ostringstream console;
    bmr::SavedLoginsStore store(argv[1], nullptr, console);
    store.get_saved_logins();
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        if (!store.save_login(argv[2] + std::to_string(i), "cookie")) {
            std::cerr << "save " << i << " failed\n";
            return 1;
        }
    }
    return 0;
}
